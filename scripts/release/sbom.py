#!/usr/bin/env python3
"""Writes the SPDX 2.3 JSON SBOM of one release artefact: our package,
and what is in it that others made (the runtimes linked into the Windows
programs and the web site, or the Debian packages a .deb depends on).

  sbom.py --kind deb|windows|web --artefact FILE --version V --out FILE

The document is a function of the artefact's bytes, SOURCE_DATE_EPOCH and
the packages installed here, so two builds of one commit give the same SBOM.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debian_copyright import Licences, parse_paragraphs, field  # noqa: E402
from release_files import sha256  # noqa: E402
import components  # noqa: E402
from components import installed  # noqa: E402

# Copyright files that are not machine-readable, for packages whose terms
# are well known; anything else unreadable is NOASSERTION.
KNOWN_LICENCES = {
    "libc6": "LGPL-2.1-or-later",
    "libgcc-s1": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libstdc++6": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "g++-mingw-w64-x86-64-posix": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-mingw-w64-x86-64-posix": "GPL-3.0-or-later WITH GCC-exception-3.1",
}


def fail(message):
    print(f"sbom.py: {message}", file=sys.stderr)
    sys.exit(1)


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.]+", "-", name).strip("-")


def candidate(name):
    r = subprocess.run(["apt-cache", "policy", name], capture_output=True, text=True)
    m = re.search(r"Candidate:\s*(\S+)", r.stdout)
    return m.group(1) if m and m.group(1) != "(none)" else None


def purl(name, version, arch):
    q = f"?arch={arch}" if arch else ""
    return f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='~.-_')}{q}"


class Document:
    def __init__(self, name, namespace, created, version):
        self.licences = Licences()
        self.packages = []
        self.relationships = []
        self.doc = {
            "spdxVersion": "SPDX-2.3",
            "dataLicense": "CC0-1.0",
            "SPDXID": "SPDXRef-DOCUMENT",
            "name": name,
            "documentNamespace": namespace,
            "creationInfo": {
                "created": created,
                "creators": ["Organization: Korvex Update developers", f"Tool: korvex-update-release-{version}"],
            },
        }

    def add(self, package):
        self.packages.append(package)
        return package["SPDXID"]

    def relate(self, a, kind, b):
        self.relationships.append({"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})

    def debian_package(self, name, version, arch, note=None, prefix=None, label=None, exclude=()):
        """A component that comes from a Debian package; its licence from
        the package's copyright file (the files under prefix, when given)."""
        copyright_file = f"/usr/share/doc/{name}/copyright"
        declared = self.licences.from_copyright(copyright_file, prefix, exclude) or KNOWN_LICENCES.get(name)
        p = {
            "name": label or name,
            "SPDXID": spdx_id("Package", label or name),
            "versionInfo": version,
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": declared or "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": purl(name, version, arch)}
            ],
        }
        comments = [note] if note else []
        if declared is None:
            comments.append(f"{copyright_file} is not machine-readable here; its text gives the terms.")
        elif prefix:
            where = prefix if isinstance(prefix, str) else ", ".join(prefix)
            comments.append(f"Licences of the files {where} in {copyright_file}.")
        if comments:
            p["comment"] = " ".join(comments)
        return p

    def finish(self):
        d = dict(self.doc)
        if self.licences.extracted:
            d["hasExtractedLicensingInfos"] = [
                {"licenseId": ref, "name": name, "extractedText": text}
                for ref, (name, text) in sorted(self.licences.extracted.items())
            ]
        d["documentDescribes"] = [self.packages[0]["SPDXID"]]
        d["packages"] = self.packages
        d["relationships"] = [
            {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": self.packages[0]["SPDXID"]}
        ] + self.relationships
        return d


def our_licence(copyright_path):
    """Licence and copyright of the Files: * paragraph of packaging/copyright,
    and the standalone text of each licence it names."""
    with open(copyright_path, encoding="utf-8") as f:
        paragraphs = parse_paragraphs(f.read())
    main = next((p for p in paragraphs if field(p, "files") and field(p, "files")[0] == "*"), None)
    if main is None or field(main, "license") is None or field(main, "copyright") is None:
        fail(f"{copyright_path} has no 'Files: *' paragraph with Copyright and License")
    licence = field(main, "license")[0]
    copyright_text = " ".join([field(main, "copyright")[0]] + field(main, "copyright")[1])
    texts = {}
    for p in paragraphs:
        lic = field(p, "license")
        if lic and field(p, "files") is None and lic[1]:
            texts[lic[0]] = "\n".join("" if line == "." else line for line in lic[1])
    return licence, copyright_text, texts


def deb_dependencies(deb):
    fields = {}
    for name in ("Depends", "Architecture"):
        r = subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"cannot read {deb} as a Debian package: {r.stderr.strip()}")
        fields[name] = r.stdout.strip()
    deps = []
    for entry in filter(None, (e.strip() for e in fields["Depends"].split(","))):
        alternatives = [re.sub(r"[\s(:].*", "", a.strip()) for a in entry.split("|")]
        deps.append((entry, alternatives))
    return fields["Architecture"], deps


def add_deb(doc, ours, deb):
    arch, deps = deb_dependencies(deb)
    for entry, alternatives in deps:
        found = next(((n, installed(n, arch)) for n in alternatives if installed(n, arch)), None)
        if found:
            name, (version, pkg_arch) = found
            p = doc.debian_package(name, version, pkg_arch, note=f"Depends: {entry}; the version installed where this release was built.")
        else:
            name = alternatives[0]
            version = candidate(name)
            if version is None:
                fail(f"{os.path.basename(deb)} depends on {entry}, which is neither installed here nor known to apt: "
                     f"run apt-get update, or install {name}:{arch}")
            p = doc.debian_package(name, version, arch, note=f"Depends: {entry}; not installed where this release was built, so the version Debian's archive offers.")
        doc.relate(ours, "DEPENDS_ON", doc.add(p))


def runtime(doc, ours, c):
    p = doc.debian_package(c["package"], c["package_version"], c["arch"], prefix=c["prefix"], label=c["label"],
                           note=c["note"], exclude=c["exclude"])
    p["versionInfo"] = c["version"]
    doc.relate(ours, c["relationship"], doc.add(p))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=["deb", "windows", "web"], required=True)
    ap.add_argument("--artefact", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--url", required=True, help="where the artefact is published")
    ap.add_argument("--copyright", default="packaging/copyright")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    if not os.path.isfile(a.artefact):
        fail(f"{a.artefact} is not a file")
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to the commit's time in seconds (git log -1 --format=%ct)")
    created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    file_name = os.path.basename(a.artefact)
    digest = sha256(a.artefact)
    base = os.environ.get("KORVEX_SPDX_NAMESPACE", "https://korvex.invalid/spdx").rstrip("/")
    doc = Document(file_name, f"{base}/{file_name}-{digest}", created, a.version)

    licence, copyright_text, texts = our_licence(a.copyright)
    for ref in sorted(set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence))):
        if ref not in texts:
            fail(f"{a.copyright} names {ref} but has no License paragraph with its text")
        doc.licences.extracted[ref] = (ref[len("LicenseRef-"):], texts[ref])
    purpose = {"deb": "INSTALL", "windows": "INSTALL" if file_name.endswith(".exe") else "ARCHIVE", "web": "ARCHIVE"}
    ours = doc.add({
        "name": "korvex-update",
        "SPDXID": "SPDXRef-Package-korvex-update",
        "versionInfo": a.version,
        "packageFileName": file_name,
        "supplier": "Organization: Korvex Update developers",
        "originator": "Organization: Korvex Update developers",
        "downloadLocation": a.url,
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": copyright_text,
        "primaryPackagePurpose": purpose[a.kind],
    })

    if a.kind == "deb":
        add_deb(doc, ours, a.artefact)
    else:
        try:
            found = components.components(a.kind, installer=file_name.endswith(".exe"))
        except components.Missing as e:
            fail(str(e))
        for c in found:
            runtime(doc, ours, c)

    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc.finish(), f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
