#!/usr/bin/python3
"""Puts one fault at a time into a copy of a release folder and expects
scripts/release/check_release.py to name it; the copy without a fault must
pass, so each failure is the fault's.

  check_release_faults.py DIST VERSION
"""

import json
import os
import shutil
import sys
import tempfile
import zipfile

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/release"))
from check_release import Checker  # noqa: E402
from release_files import artefact  # noqa: E402

DIST, VERSION = sys.argv[1], sys.argv[2]
WINGET = "winget/Korvex.KorvexUpdate"
SETUP = artefact("setup", VERSION)
SBOM = artefact("deb", VERSION, "amd64") + ".spdx.json"
WEB = artefact("web", VERSION)
WEB_SBOM = f"{WEB}.spdx.json"
SCOOP = "scoop/korvex-update.json"


def rewrite(root, name, change, loader=json, dumper=lambda d: json.dumps(d, indent=2)):
    """Changes one file of the copy; the copy's files are links to the
    originals, so the file is replaced, never written through."""
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        data = loader.load(f) if loader is json else yaml.safe_load(f)
    change(data)
    os.unlink(path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(dumper(data))


def winget(root, part, change):
    rewrite(root, f"{WINGET}{part}.yaml", change, loader=yaml, dumper=yaml.safe_dump)


def drop(key):
    return lambda d: d.pop(key)


def setitem(key, value):
    return lambda d: d.__setitem__(key, value)


def rezip(root, name, change):
    """The zip with its entries changed (a new zip in the copy): change
    takes (name, data) and gives new data, or None to leave the entry out."""
    path = os.path.join(root, name)
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist()]
    os.unlink(path)
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            data = change(info.filename, data)
            if data is not None:
                z.writestr(info, data)


def relink(root, page, old, new):
    rezip(root, WEB, lambda n, d: d.replace(old.encode(), new.encode()) if n == page else d)


def strip(root, name, entry):
    rezip(root, name, lambda n, d: None if n.rsplit("/", 1)[-1] == entry else d)


def ours(d):
    return d["packages"][0]


CASES = [
    ("SBOM without creationInfo", lambda r: rewrite(r, SBOM, drop("creationInfo")), "missing creationInfo"),
    ("SBOM of another SPDX version", lambda r: rewrite(r, SBOM, setitem("spdxVersion", "SPDX-2.2")), "spdxVersion"),
    ("SBOM created at another time", lambda r: rewrite(r, SBOM, lambda d: d["creationInfo"].__setitem__("created", "2020-01-01T00:00:00Z")), "SOURCE_DATE_EPOCH"),
    ("SBOM with another file's hash", lambda r: rewrite(r, SBOM, lambda d: ours(d)["checksums"][0].__setitem__("checksumValue", "0" * 64)), "SHA256 checksum"),
    ("SBOM with an undeclared LicenseRef", lambda r: rewrite(r, WEB_SBOM, lambda d: d.pop("hasExtractedLicensingInfos")), "not in hasExtractedLicensingInfos"),
    ("SBOM with a broken licence expression", lambda r: rewrite(r, SBOM, lambda d: d["packages"][1].__setitem__("licenseDeclared", "MIT AND")), "not a valid SPDX licence expression"),
    ("SBOM package without downloadLocation", lambda r: rewrite(r, SBOM, lambda d: d["packages"][1].pop("downloadLocation")), "missing downloadLocation"),
    ("SBOM relationship to nothing", lambda r: rewrite(r, SBOM, lambda d: d["relationships"][1].__setitem__("relatedSpdxElement", "SPDXRef-Package-gone")), "which is in no package"),
    ("SBOM without dependencies", lambda r: rewrite(r, SBOM, lambda d: d.__setitem__("relationships", d["relationships"][:1])), "names nothing"),
    ("page linking a file the release lacks", lambda r: relink(r, "downloads.html", f'href="{SETUP}"', 'href="korvex-update-setup.exe"'), "links korvex-update-setup.exe"),
    ("web zip without the notices", lambda r: strip(r, WEB, "THIRD-PARTY-NOTICES.txt"), "holds no THIRD-PARTY-NOTICES.txt"),
    ("artefact without SBOM", lambda r: os.unlink(os.path.join(r, WEB_SBOM)), "has no SBOM"),
    ("winget installer without InstallerSha256", lambda r: winget(r, ".installer", lambda d: d["Installers"][0].pop("InstallerSha256")), "missing InstallerSha256"),
    ("winget installer with another hash", lambda r: winget(r, ".installer", lambda d: d["Installers"][0].__setitem__("InstallerSha256", "A" * 64)), "InstallerSha256 is not that of"),
    ("winget installer for the user's scope", lambda r: winget(r, ".installer", setitem("Scope", "user")), "Scope is not machine"),
    ("winget installer without the silent switch", lambda r: winget(r, ".installer", drop("InstallerSwitches")), "Silent"),
    ("winget installer of another type", lambda r: winget(r, ".installer", setitem("InstallerType", "inno")), "nullsoft"),
    ("winget installer without the uninstall entry", lambda r: winget(r, ".installer", drop("AppsAndFeaturesEntries")), "AppsAndFeaturesEntries"),
    ("winget installer for arm64", lambda r: winget(r, ".installer", lambda d: d["Installers"][0].__setitem__("Architecture", "arm64")), "not x64"),
    ("winget locale without License", lambda r: winget(r, ".locale.en-US", drop("License")), "missing License"),
    ("winget version of another release", lambda r: winget(r, "", setitem("PackageVersion", "0.0.1")), "PackageVersion"),
    ("Scoop without checkver", lambda r: rewrite(r, SCOOP, drop("checkver")), "missing checkver"),
    ("Scoop with another hash", lambda r: rewrite(r, SCOOP, lambda d: d["architecture"]["64bit"].__setitem__("hash", "0" * 64)), "hash is not that of"),
    ("Scoop bin naming a program the zip lacks", lambda r: rewrite(r, SCOOP, lambda d: d["bin"].append("missing.exe")), "missing.exe is not in"),
    ("Scoop autoupdate with a fixed address", lambda r: rewrite(r, SCOOP, lambda d: d["autoupdate"]["architecture"]["64bit"].__setitem__("url", d["architecture"]["64bit"]["url"])), "autoupdate"),
    ("Scoop checkver that finds no version", lambda r: rewrite(r, SCOOP, lambda d: d["checkver"].__setitem__("regex", r"setup-([\d.]+)\.msi")), "checkver"),
]


def copy(root):
    target = os.path.join(root, "dist")
    shutil.copytree(DIST, target, copy_function=os.link)
    return target


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        errors = Checker(copy(os.path.join(tmp, "clean"))).all(VERSION)
        if errors:
            print("check_release_faults.py: the release without a fault does not pass:", *errors, sep="\n  ", file=sys.stderr)
            return 1
        for i, (what, fault, expected) in enumerate(CASES):
            root = copy(os.path.join(tmp, str(i)))
            fault(root)
            errors = Checker(root).all(VERSION)
            if any(expected in e for e in errors):
                print(f"check_release_faults.py: ok: {what}: {next(e for e in errors if expected in e)}")
            else:
                print(f"check_release_faults.py: FAIL: {what}: no error with {expected!r} (got {errors})", file=sys.stderr)
                failed += 1
            shutil.rmtree(root)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
