#!/usr/bin/env python3
"""Writes the winget manifest (multi-file: version, default locale,
installer) and the Scoop manifest for one release, from the installer and
the portable zip in DIST and what the NSIS script writes into the uninstall
entry.

  manifests.py --dist DIST --version V --url PATTERN --index URL --programs A.exe B.exe ...

PATTERN is the release's download folder with {version} where the version
goes; the files are PATTERN/NAME.
"""

import argparse
import datetime
import json
import os
import re
import sys

from release_files import artefact, sha256

IDENTIFIER = "Korvex.KorvexUpdate"
# The newest schema the winget package repository takes.
WINGET_MANIFEST_VERSION = "1.12.0"


def fail(message):
    print(f"manifests.py: {message}", file=sys.stderr)
    sys.exit(1)


def nsis_identity(nsi, version):
    """The uninstall key's name and the DisplayName, Publisher and
    DisplayVersion the installer writes under it; its Start-menu shortcuts."""
    with open(nsi, encoding="utf-8") as f:
        text = f.read()
    key = re.search(r'^!define\s+UNINSTALL_KEY\s+"([^"]+)"', text, re.M)
    if key is None:
        fail(f"{nsi} defines no UNINSTALL_KEY")
    values = dict(re.findall(r'^\s*WriteRegStr\s+HKLM\s+"\$\{UNINSTALL_KEY\}"\s+"(\w+)"\s+"([^"]*)"', text, re.M))
    identity = {}
    for name in ("DisplayName", "Publisher", "DisplayVersion"):
        if name not in values:
            fail(f"{nsi} writes no {name} into the uninstall key")
        identity[name] = values[name].replace("${VERSION}", version)
    identity["ProductCode"] = key.group(1).rsplit("\\", 1)[-1]
    shortcuts = [
        (target, os.path.splitext(link)[0])
        for link, target in re.findall(r'^\s*CreateShortCut\s+"\$SMPROGRAMS\\([^"]+)"\s+"\$INSTDIR\\([^"]+)"', text, re.M)
    ]
    return identity, shortcuts


def summary(cpack):
    with open(cpack, encoding="utf-8") as f:
        m = re.search(r'CPACK_PACKAGE_DESCRIPTION_SUMMARY\s+"([^"]+)"', f.read())
    if m is None:
        fail(f"{cpack} sets no CPACK_PACKAGE_DESCRIPTION_SUMMARY")
    return m.group(1)


def release_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to the commit's time in seconds")
    return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%d")


def yaml(fields):
    """YAML for a mapping of strings, lists of mappings and mappings;
    every text double-quoted (a JSON string is a YAML one)."""
    lines = []

    def emit(obj, indent):
        pad = " " * indent
        for key, value in obj.items():
            if isinstance(value, dict):
                lines.append(f"{pad}{key}:")
                emit(value, indent + 2)
            elif isinstance(value, list):
                lines.append(f"{pad}{key}:")
                for item in value:
                    if isinstance(item, dict):
                        first = True
                        for k, v in item.items():
                            lines.append(f"{pad}{'- ' if first else '  '}{k}: {json.dumps(v, ensure_ascii=False)}")
                            first = False
                    else:
                        lines.append(f"{pad}- {json.dumps(item, ensure_ascii=False)}")
            else:
                lines.append(f"{pad}{key}: {json.dumps(value, ensure_ascii=False)}")

    emit(fields, 0)
    return "\n".join(lines) + "\n"


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--url", required=True)
    ap.add_argument("--index", required=True)
    ap.add_argument("--homepage", required=True)
    ap.add_argument("--programs", nargs="+", required=True)
    ap.add_argument("--nsi", default="packaging/windows/korvex-update.nsi")
    ap.add_argument("--cpack", default="packaging/CPackConfig.cmake")
    a = ap.parse_args()
    if "{version}" not in a.url:
        fail(f"the release address pattern {a.url!r} has no {{version}}: the manifests could not follow new releases")
    v = a.version
    folder = a.url.replace("{version}", v).rstrip("/")
    setup = artefact("setup", v)
    portable = artefact("portable", v)
    for name in (setup, portable):
        if not os.path.isfile(os.path.join(a.dist, name)):
            fail(f"{name} is not in {a.dist}")
    identity, shortcuts = nsis_identity(a.nsi, v)
    description = summary(a.cpack)

    winget = os.path.join(a.dist, "winget")
    os.makedirs(winget, exist_ok=True)
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": v}
    tail = {"ManifestVersion": WINGET_MANIFEST_VERSION}
    write(os.path.join(winget, f"{IDENTIFIER}.yaml"), yaml(
        {**common, "DefaultLocale": "en-US", "ManifestType": "version", **tail}))
    write(os.path.join(winget, f"{IDENTIFIER}.locale.en-US.yaml"), yaml({
        **common,
        "PackageLocale": "en-US",
        "Publisher": identity["Publisher"],
        "PackageName": identity["DisplayName"],
        "License": "Proprietary",
        "ShortDescription": description,
        "ManifestType": "defaultLocale",
        **tail,
    }))
    write(os.path.join(winget, f"{IDENTIFIER}.installer.yaml"), yaml({
        **common,
        "MinimumOSVersion": "10.0.0.0",
        "InstallerType": "nullsoft",
        "Scope": "machine",
        "InstallModes": ["silent", "silentWithProgress"],
        "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"},
        "ElevationRequirement": "elevatesSelf",
        "UpgradeBehavior": "install",
        "ProductCode": identity["ProductCode"],
        "AppsAndFeaturesEntries": [{
            "DisplayName": identity["DisplayName"],
            "Publisher": identity["Publisher"],
            "DisplayVersion": identity["DisplayVersion"],
            "ProductCode": identity["ProductCode"],
        }],
        "Installers": [{
            "Architecture": "x64",
            "InstallerUrl": f"{folder}/{setup}",
            "InstallerSha256": sha256(os.path.join(a.dist, setup)).upper(),
        }],
        "ReleaseDate": release_date(),
        "ManifestType": "installer",
        **tail,
    }))

    stage = portable.removesuffix(".zip")
    scoop = {
        "version": v,
        "description": description,
        "homepage": a.homepage,
        "license": "Proprietary",
        "architecture": {"64bit": {
            "url": f"{folder}/{portable}",
            "hash": sha256(os.path.join(a.dist, portable)),
            "extract_dir": stage,
        }},
        "bin": sorted(a.programs),
        "shortcuts": [[target, name] for target, name in shortcuts],
        "checkver": {"url": a.index, "regex": artefact("portable", "{version}").replace(".", r"\.").replace("{version}", r"([\d.]+)")},
        "autoupdate": {"architecture": {"64bit": {
            "url": a.url.replace("{version}", "$version").rstrip("/") + "/" + artefact("portable", "$version"),
            "extract_dir": artefact("portable", "$version").removesuffix(".zip"),
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": r"$sha256\s+$basename"},
        }}},
    }
    os.makedirs(os.path.join(a.dist, "scoop"), exist_ok=True)
    write(os.path.join(a.dist, "scoop", "korvex-update.json"), json.dumps(scoop, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
