#!/usr/bin/python3
"""Checks a release folder (dist/): every artefact has an SPDX 2.3 SBOM
with the fields SPDX requires and the artefact's own hash; the winget and
Scoop manifests carry the fields their schemas require, the artefacts'
hashes and addresses that follow the version.

  check_release.py DIST [VERSION]

No Debian or npm package brings the SPDX, winget or Scoop JSON schemas,
so the required fields are checked here. Debian's python3 runs it, for
python3-yaml (the winget manifests are YAML). Exit 1 with one line per
problem.
"""

import datetime
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile

import yaml

from release_files import artefact_pattern, sha256

ARTEFACT = artefact_pattern()
NOTICES = "THIRD-PARTY-NOTICES.txt"
DEB_NOTICES = "THIRD-PARTY-NOTICES"
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
LICENCE_ID = re.compile(r"^(LicenseRef-[A-Za-z0-9.-]+|[A-Za-z0-9][A-Za-z0-9.+-]*)$")
RELATIONSHIPS = {"DESCRIBES", "DEPENDS_ON", "STATIC_LINK", "DYNAMIC_LINK", "CONTAINS", "GENERATED_FROM"}
WINGET_ID = re.compile(r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$')


class Checker:
    def __init__(self, dist):
        self.dist = dist
        self.errors = []

    def error(self, where, message):
        self.errors.append(f"{where}: {message}")

    def need(self, where, obj, fields):
        """The fields that obj lacks (or has empty) are errors; True if none."""
        ok = True
        for name in fields:
            if not isinstance(obj, dict) or obj.get(name) in (None, "", [], {}):
                self.error(where, f"missing {name}")
                ok = False
        return ok

    # SPDX

    def licence_expression(self, where, expr, declared):
        if expr in ("NOASSERTION", "NONE"):
            return
        tokens = re.findall(r"\(|\)|[^\s()]+", expr)
        depth, expect_term = 0, True
        for i, t in enumerate(tokens):
            if t == "(":
                depth += 1
            elif t == ")":
                depth -= 1
                if depth < 0 or expect_term:
                    break
            elif t in ("AND", "OR", "WITH"):
                if expect_term:
                    break
                expect_term = True
            else:
                if not expect_term or not LICENCE_ID.match(t):
                    break
                if t.startswith("LicenseRef-") and t not in declared:
                    self.error(where, f"{t} is not in hasExtractedLicensingInfos")
                expect_term = False
        else:
            if depth == 0 and not expect_term:
                return
        self.error(where, f"not a valid SPDX licence expression: {expr!r}")

    def sbom(self, path, artefact, version):
        where = os.path.relpath(path, self.dist)
        try:
            with open(path, encoding="utf-8") as f:
                d = json.load(f)
        except (OSError, ValueError) as e:
            self.error(where, f"not readable as JSON: {e}")
            return
        if not self.need(where, d, ["spdxVersion", "dataLicense", "SPDXID", "name", "documentNamespace", "creationInfo", "packages", "relationships"]):
            return
        if d["spdxVersion"] != "SPDX-2.3":
            self.error(where, f"spdxVersion is {d['spdxVersion']!r}, not 'SPDX-2.3'")
        if d["dataLicense"] != "CC0-1.0":
            self.error(where, "dataLicense must be CC0-1.0")
        if d["SPDXID"] != "SPDXRef-DOCUMENT":
            self.error(where, "the document's SPDXID must be SPDXRef-DOCUMENT")
        digest = sha256(artefact)
        ns = d["documentNamespace"]
        if not re.match(r"^[a-z][a-z0-9+.-]*://[^#\s]+$", ns) or digest not in ns:
            self.error(where, f"documentNamespace {ns!r} is not an absolute URI without '#' that holds the artefact's SHA-256")
        ci = d["creationInfo"]
        if self.need(where + " creationInfo", ci, ["created", "creators"]):
            if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", str(ci["created"])):
                self.error(where, f"creationInfo.created {ci['created']!r} is not YYYY-MM-DDThh:mm:ssZ")
            epoch = os.environ.get("SOURCE_DATE_EPOCH")
            if epoch and epoch.isdigit():
                want = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                if ci["created"] != want:
                    self.error(where, f"creationInfo.created is {ci['created']}, not SOURCE_DATE_EPOCH's {want}")
            for c in ci["creators"]:
                if not re.match(r"^(Person|Organization|Tool): \S", c):
                    self.error(where, f"creator {c!r} is not 'Person: ', 'Organization: ' or 'Tool: ' and a name")
        declared = set()
        for info in d.get("hasExtractedLicensingInfos", []):
            if self.need(where + " hasExtractedLicensingInfos", info, ["licenseId", "extractedText"]):
                if not re.match(r"^LicenseRef-[A-Za-z0-9.-]+$", info["licenseId"]):
                    self.error(where, f"extracted licence id {info['licenseId']!r} is not LicenseRef-...")
                declared.add(info["licenseId"])
        ids = {"SPDXRef-DOCUMENT"}
        for p in d["packages"]:
            pw = f"{where} package {p.get('name', '?')}"
            if not self.need(pw, p, ["name", "SPDXID", "downloadLocation"]):
                continue
            if not SPDX_ID.match(p["SPDXID"]) or p["SPDXID"] in ids:
                self.error(pw, f"SPDXID {p['SPDXID']!r} is malformed or not unique")
            ids.add(p["SPDXID"])
            if p.get("filesAnalyzed", True) and "packageVerificationCode" not in p:
                self.error(pw, "filesAnalyzed is true but there is no packageVerificationCode")
            for key in ("licenseConcluded", "licenseDeclared"):
                if key in p:
                    self.licence_expression(pw, p[key], declared)
        for r in d["relationships"]:
            if not self.need(where + " relationship", r, ["spdxElementId", "relationshipType", "relatedSpdxElement"]):
                continue
            if r["relationshipType"] not in RELATIONSHIPS:
                self.error(where, f"relationship type {r['relationshipType']!r} is not one we use from SPDX 2.3")
            for end in (r["spdxElementId"], r["relatedSpdxElement"]):
                if end not in ids:
                    self.error(where, f"relationship names {end}, which is in no package")
        described = [r["relatedSpdxElement"] for r in d["relationships"]
                     if r.get("spdxElementId") == "SPDXRef-DOCUMENT" and r.get("relationshipType") == "DESCRIBES"]
        ours = [p for p in d["packages"] if p.get("SPDXID") in described]
        if len(ours) != 1:
            self.error(where, "the document DESCRIBES no single package")
            return
        ours = ours[0]
        if ours.get("packageFileName") != os.path.basename(artefact):
            self.error(where, f"packageFileName is {ours.get('packageFileName')!r}, not {os.path.basename(artefact)!r}")
        if version and ours.get("versionInfo") != version:
            self.error(where, f"versionInfo is {ours.get('versionInfo')!r}, not {version}")
        sums = {c.get("algorithm"): c.get("checksumValue") for c in ours.get("checksums", [])}
        if sums.get("SHA256") != digest:
            self.error(where, f"its SHA256 checksum is not that of {os.path.basename(artefact)}")
        others = [r for r in d["relationships"] if r.get("spdxElementId") == ours["SPDXID"]]
        if not others:
            self.error(where, "names nothing that the package links or depends on")

    # winget

    def winget(self, version):
        folder = os.path.join(self.dist, "winget")
        docs = {}
        for kind, suffix in (("version", ".yaml"), ("defaultLocale", ".locale.en-US.yaml"), ("installer", ".installer.yaml")):
            files = [f for f in sorted(os.listdir(folder)) if f.endswith(suffix) and
                     (kind != "version" or not re.search(r"\.(locale\..*|installer)\.yaml$", f))] if os.path.isdir(folder) else []
            if len(files) != 1:
                self.error("winget", f"wants one {kind} manifest (*{suffix}), found {len(files)}")
                continue
            try:
                with open(os.path.join(folder, files[0]), encoding="utf-8") as f:
                    docs[kind] = (files[0], yaml.safe_load(f))
            except (OSError, yaml.YAMLError) as e:
                self.error(f"winget/{files[0]}", f"not readable as YAML: {e}")
        required = {
            "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
            "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                              "License", "ShortDescription", "ManifestType", "ManifestVersion"],
            "installer": ["PackageIdentifier", "PackageVersion", "InstallerType", "Installers", "ManifestType", "ManifestVersion"],
        }
        for kind, (name, m) in docs.items():
            where = f"winget/{name}"
            if not self.need(where, m, required[kind]):
                continue
            if m["ManifestType"] != kind:
                self.error(where, f"ManifestType is {m['ManifestType']!r}, not {kind!r}")
            if not re.match(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$", str(m["ManifestVersion"])):
                self.error(where, f"ManifestVersion {m['ManifestVersion']!r} is not a version")
            if not WINGET_ID.match(str(m["PackageIdentifier"])) or name.split(".yaml")[0].split(".locale")[0].split(".installer")[0] != m["PackageIdentifier"]:
                self.error(where, f"PackageIdentifier {m['PackageIdentifier']!r} is malformed or not the file's name")
            if version and str(m["PackageVersion"]) != version:
                self.error(where, f"PackageVersion is {m['PackageVersion']!r}, not {version}")
        if "installer" not in docs:
            return
        name, m = docs["installer"]
        where = f"winget/{name}"
        if m.get("InstallerType") != "nullsoft":
            self.error(where, "InstallerType is not nullsoft")
        if m.get("Scope") != "machine":
            self.error(where, "Scope is not machine (the installer writes to Program Files and HKLM)")
        if (m.get("InstallerSwitches") or {}).get("Silent") != "/S":
            self.error(where, "InstallerSwitches has no Silent: /S")
        entries = m.get("AppsAndFeaturesEntries") or []
        if not entries or not self.need(where + " AppsAndFeaturesEntries", entries[0], ["DisplayName", "Publisher", "DisplayVersion"]):
            self.error(where, "AppsAndFeaturesEntries does not give the uninstall entry's DisplayName, Publisher and DisplayVersion")
        elif version and str(entries[0]["DisplayVersion"]) != version:
            self.error(where, f"AppsAndFeaturesEntries' DisplayVersion is not {version}")
        installers = m.get("Installers") or []
        for i in installers:
            if not self.need(where + " installer", i, ["Architecture", "InstallerUrl", "InstallerSha256"]):
                continue
            if i["Architecture"] != "x64":
                self.error(where, f"Architecture is {i['Architecture']!r}, not x64")
            file_name = str(i["InstallerUrl"]).rsplit("/", 1)[-1]
            if not str(i["InstallerUrl"]).startswith("https://") or not ARTEFACT.match(file_name):
                self.error(where, f"InstallerUrl {i['InstallerUrl']!r} is not an https address of a release installer")
            elif not os.path.isfile(os.path.join(self.dist, file_name)):
                self.error(where, f"InstallerUrl names {file_name}, which is not in the release")
            elif str(i["InstallerSha256"]).lower() != sha256(os.path.join(self.dist, file_name)):
                self.error(where, f"InstallerSha256 is not that of {file_name}")

    # Scoop

    def scoop(self, version):
        path = os.path.join(self.dist, "scoop", "korvex-update.json")
        where = "scoop/korvex-update.json"
        try:
            with open(path, encoding="utf-8") as f:
                m = json.load(f)
        except (OSError, ValueError) as e:
            self.error(where, f"not readable: {e}")
            return
        if not self.need(where, m, ["version", "description", "homepage", "license", "bin", "checkver", "autoupdate"]):
            return
        if version and m["version"] != version:
            self.error(where, f"version is {m['version']!r}, not {version}")
        arch = (m.get("architecture") or {}).get("64bit") or m
        if not self.need(where, arch, ["url", "hash"]):
            return
        file_name = arch["url"].rsplit("/", 1)[-1]
        zip_path = os.path.join(self.dist, file_name)
        if not os.path.isfile(zip_path):
            self.error(where, f"url names {file_name}, which is not in the release")
            return
        if arch["hash"].lower() != sha256(zip_path):
            self.error(where, f"hash is not that of {file_name}")
        with zipfile.ZipFile(zip_path) as z:
            names = set(z.namelist())
        prefix = arch.get("extract_dir", m.get("extract_dir", ""))
        prefix = prefix + "/" if prefix else ""
        bins = m["bin"] if isinstance(m["bin"], list) else [m["bin"]]
        for program in bins + [s[0] for s in m.get("shortcuts", [])]:
            program = program[0] if isinstance(program, list) else program
            if prefix + program not in names:
                self.error(where, f"{program} is not in {file_name} under {prefix or 'its top'}")
        cv = m["checkver"]
        if self.need(where + " checkver", cv, ["url", "regex"]):
            found = re.search(cv["regex"], file_name)
            if not found or found.group(1) != m["version"]:
                self.error(where, f"checkver's regex does not find the version in {file_name}")
        au = (m["autoupdate"].get("architecture") or {}).get("64bit") or m["autoupdate"]
        if self.need(where + " autoupdate", au, ["url"]):
            if "$version" not in au["url"] or au["url"].replace("$version", m["version"]) != arch["url"]:
                self.error(where, "autoupdate's url, with the version put in, is not this release's url")

    def links(self):
        """Every link of the site's pages names a file of the site or of
        the release beside it (the downloads page links the packages)."""
        webs = [f for f in os.listdir(self.dist) if f.endswith("-web.zip") and ARTEFACT.match(f)]
        release = set(os.listdir(self.dist))
        for web in webs:
            with zipfile.ZipFile(os.path.join(self.dist, web)) as z:
                site = set(z.namelist())
                for page in sorted(n for n in site if n.endswith(".html")):
                    text = z.read(page).decode("utf-8", "replace")
                    for target in re.findall(r"""\b(?:href|src)\s*=\s*["']([^"']*)["']""", text):
                        if re.match(r"^([a-z][a-z0-9+.-]*:|#|//)", target, re.I):
                            continue
                        name = target.split("#", 1)[0].split("?", 1)[0]
                        if name.startswith("./"):
                            name = name[2:]
                        if name in ("", ".") or name in site or name in release:
                            continue
                        self.error(f"{web} {page}", f"links {target}, which is neither in the site nor in the release")

    def notices(self):
        """Each download carries the third-party notices, and they name
        every component its SBOM lists."""
        for a in sorted(f for f in os.listdir(self.dist) if ARTEFACT.match(f)):
            path = os.path.join(self.dist, a)
            text = None
            if a.endswith(".zip"):
                with zipfile.ZipFile(path) as z:
                    names = [n for n in z.namelist() if n.rsplit("/", 1)[-1] == NOTICES]
                    text = z.read(names[0]).decode("utf-8", "replace") if names else None
            elif a.endswith(".deb"):
                r = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True)
                if r.returncode == 0:
                    with tarfile.open(fileobj=io.BytesIO(r.stdout)) as t:
                        try:
                            text = t.extractfile(f"./usr/share/doc/korvex-update/{DEB_NOTICES}").read().decode("utf-8", "replace")
                        except KeyError:
                            text = None
            else:
                continue  # the installer: checked by installing it
            if text is None:
                self.error(a, f"holds no {DEB_NOTICES if a.endswith('.deb') else NOTICES}")
                continue
            sbom = os.path.join(self.dist, a + ".spdx.json")
            # A .deb's SBOM lists what it depends on, its notices what it
            # links; a zip's notices and SBOM list the same parts.
            if a.endswith(".deb") or not os.path.isfile(sbom):
                continue
            with open(sbom, encoding="utf-8") as f:
                packages = json.load(f).get("packages", [])[1:]
            for p in packages:
                if p.get("name") and p["name"] not in text:
                    self.error(a, f"its {NOTICES} does not name {p['name']}, which its SBOM lists")

    def all(self, version):
        artefacts = sorted(f for f in os.listdir(self.dist) if ARTEFACT.match(f))
        if len(artefacts) != 5:
            self.error("release", f"wants the 5 artefacts (2 .deb, installer, zip, web zip), found {artefacts}")
        for a in artefacts:
            sbom = os.path.join(self.dist, a + ".spdx.json")
            if not os.path.isfile(sbom):
                self.error(a, "has no SBOM (" + a + ".spdx.json)")
            else:
                self.sbom(sbom, os.path.join(self.dist, a), version)
        self.winget(version)
        self.scoop(version)
        self.links()
        self.notices()
        return self.errors


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    errors = Checker(sys.argv[1]).all(sys.argv[2] if len(sys.argv) == 3 else None)
    for e in errors:
        print(f"check_release.py: {e}", file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
