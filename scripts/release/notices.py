#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for a download: each component others
made that it contains (the same list as its SBOM, scripts/release/
components.py), with the copyright lines and the full text of each
licence, from the Debian packages' copyright files.

  notices.py --kind windows|web --version V --out FILE
  notices.py --kind deb --version V --out FILE --triplet T PROGRAM...

A Debian package links the libraries of other packages, which bring their
own terms: for it, the notices name each package a program links (its
ELF NEEDED entries) with its licence and where its copyright file is.

The text depends only on the packages installed here, so two builds of
one commit give the same file.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import components  # noqa: E402
from debian_copyright import Licences, selected  # noqa: E402
from sbom import KNOWN_LICENCES  # noqa: E402

COMMON = "/usr/share/common-licenses"
# Licences Debian's copyright files name but whose text lives in
# common-licenses.
COMMON_TEXTS = {"apache-2.0": "Apache-2.0", "gpl-3": "GPL-3", "gpl-3+": "GPL-3", "gpl-2": "GPL-2", "gpl-2+": "GPL-2",
                "lgpl-2.1": "LGPL-2.1", "lgpl-2.1+": "LGPL-2.1", "cc0-1.0": "CC0-1.0"}


def fail(message):
    print(f"notices.py: {message}", file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def gcc_exception(copyright_file):
    """The GCC Runtime Library Exception, as the package's copyright file
    reproduces it."""
    m = re.search(r"GCC RUNTIME LIBRARY EXCEPTION\n.*?requirements of the license of GCC\.\n", read(copyright_file), re.S)
    if m is None:
        fail(f"{copyright_file} does not hold the GCC Runtime Library Exception")
    return m.group(0)


def linked_packages(programs, triplet):
    """{package: version} of the packages whose libraries the programs
    link, and the libraries no package brings."""
    # The tools' own words, whatever the builder's locale (readelf speaks
    # Chinese under zh_CN).
    env = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="")
    needed = set()
    for program in programs:
        r = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, env=env)
        if r.returncode != 0:
            fail(f"cannot read {program} as a program: {r.stderr.strip()}")
        needed.update(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", r.stdout))
    if not needed:
        fail(f"readelf names no library that {', '.join(programs)} link: are they dynamically linked programs?")
    packages, strays = {}, []
    for soname in sorted(needed):
        owner = None
        for folder in (f"/usr/lib/{triplet}", f"/lib/{triplet}", "/usr/lib", "/lib"):
            r = subprocess.run(["dpkg-query", "-S", f"{folder}/{soname}"], capture_output=True, text=True, env=env)
            if r.returncode == 0:
                owner = r.stdout.split(":")[0].strip()
                break
        if owner is None:
            strays.append(soname)
            continue
        arch = {"x86_64-linux-gnu": "amd64", "aarch64-linux-gnu": "arm64"}.get(triplet)
        v = components.installed(owner, arch)
        packages[owner] = v[0] if v else "unknown"
    return packages, strays


def deb_notices(a):
    packages, strays = linked_packages(a.programs, a.triplet)
    licences = Licences()
    out = [f"Third-party notices: Korvex Update {a.version}, the Debian package", "",
           "The programs link these libraries of other Debian packages, which are installed",
           "with them and carry their copyright and terms in full in",
           "/usr/share/doc/PACKAGE/copyright.", ""]
    for name, version in sorted(packages.items()):
        copyright_file = f"/usr/share/doc/{name}/copyright"
        licence = licences.from_copyright(copyright_file) or KNOWN_LICENCES.get(name) or "see its copyright file"
        out += [f"{name} {version}", f"  Licence: {licence}", f"  Terms: {copyright_file}", ""]
    for soname in strays:
        out += [f"{soname}: from no Debian package where this was built", ""]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=["windows", "web", "deb"], required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--triplet", default="x86_64-linux-gnu")
    ap.add_argument("programs", nargs="*")
    a = ap.parse_args()
    if a.kind == "deb":
        write(a.out, deb_notices(a), "\n")
        return
    try:
        found = components.components(a.kind, installer=a.kind == "windows")
    except components.Missing as e:
        fail(str(e))

    what = {"windows": "the Windows programs (the portable zip and the installer)", "web": "the web site"}[a.kind]
    out = [f"Third-party notices: Korvex Update {a.version}, {what}", "",
           "Korvex Update contains the following parts that others wrote, under their own",
           "licences. Their terms are given in full at the end. The SBOM beside each",
           "download (NAME.spdx.json) lists the same parts.", ""]
    texts = {}
    for c in found:
        copyright_file = f"/usr/share/doc/{c['package']}/copyright"
        out += ["=" * 72, f"{c['label']} {c['version']}", c["note"]]
        if c["package"] == "nsis-common":
            out.append("Only in the installer (...-setup.exe): the program that unpacks the files.")
        chosen = selected(copyright_file, c["prefix"], c["exclude"])
        if chosen is None:
            # Not machine-readable: the GCC runtime libraries, whose terms
            # are known; anything else has no notice to give.
            if KNOWN_LICENCES.get(c["package"]) != "GPL-3.0-or-later WITH GCC-exception-3.1":
                fail(f"{copyright_file} is missing or not machine-readable, so {c['label']} has no notice: "
                     f"reinstall {c['package']}")
            out += ["Licence: GPL-3.0-or-later WITH GCC-exception-3.1 (the GNU General Public",
                    "License 3 with the GCC Runtime Library Exception 3.1; both below).",
                    "Copyright (C) Free Software Foundation, Inc.", ""]
            texts["GPL-3"] = read(f"{COMMON}/GPL-3")
            texts["GCC Runtime Library Exception 3.1"] = gcc_exception(copyright_file)
            continue
        paragraphs, licence_texts = chosen
        for files, lines, licence in paragraphs:
            out.append("")
            out.append("Files: " + " ".join(files))
            out += ["Copyright: " + line for line in lines]
            out.append("Licence: " + licence)
            for name in re.split(r"\s+(?:or|and)\s+", licence, flags=re.I):
                key = name.strip().lower()
                if key in licence_texts:
                    texts.setdefault(name.strip(), licence_texts[key])
                elif key in COMMON_TEXTS:
                    texts.setdefault(name.strip(), read(f"{COMMON}/{COMMON_TEXTS[key]}"))
                else:
                    base = re.sub(r"\s+with\s+.*$", "", key)
                    if base in licence_texts:
                        texts.setdefault(name.strip(), licence_texts[base])
                    else:
                        fail(f"{copyright_file} names the licence {name!r} but holds no text for it")
        out.append("")
    out += ["=" * 72, "Licence texts", ""]
    for name in sorted(texts, key=str.lower):
        out += ["-" * 72, name, "-" * 72, texts[name].rstrip("\n"), ""]
    write(a.out, out, "\n")


def write(path, lines, newline):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline=newline) as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
