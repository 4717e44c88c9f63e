#!/usr/bin/env python3
"""Writes the release notes (Markdown) from packaging/changelog: the entries
newer than the previous release (its version given, or the newest entry
alone), the files with their SHA-256, and whether they are signed.

  release_notes.py --version V --dist DIST --signing TEXT [--previous V0] [--minisign-public-key KEY]
"""

import argparse
import os
import re
import sys

from release_files import sha256

HEADER = re.compile(r"^korvex-update \(([^)]+)\) \S+; urgency=\S+$")
TRAILER = re.compile(r"^ -- .+ <[^>]+>  (.+)$")


def fail(message):
    print(f"release_notes.py: {message}", file=sys.stderr)
    sys.exit(1)


def entries(path):
    """(version, date, lines of changes) for each entry, newest first."""
    result, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = HEADER.match(line)
            if m:
                current = [m.group(1), None, []]
                result.append(current)
            elif current is None:
                if line.strip():
                    fail(f"{path} does not start with an entry header: {line!r}")
            elif TRAILER.match(line):
                current[1] = TRAILER.match(line).group(1)
            elif line.startswith("  "):
                current[2].append(line[2:])
    for version, date, lines in result:
        if date is None or not lines:
            fail(f"{path}: the entry for {version} has no changes or no ' -- name <mail>  date' line")
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--dist", required=True)
    ap.add_argument("--signing", required=True)
    ap.add_argument("--previous")
    ap.add_argument("--minisign-public-key")
    ap.add_argument("--changelog", default="packaging/changelog")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    log = entries(a.changelog)
    if not log:
        fail(f"{a.changelog} has no entries")
    if log[0][0] != a.version:
        fail(f"the newest entry of {a.changelog} is {log[0][0]}, but the version is {a.version}: "
             f"add an entry for {a.version} (dch -v {a.version}) before cutting the release")
    chosen = [log[0]]
    if a.previous:
        versions = [e[0] for e in log]
        if a.previous not in versions:
            fail(f"the previous release {a.previous} has no entry in {a.changelog}")
        chosen = log[:versions.index(a.previous)]

    out = [f"# Korvex Update {a.version}", ""]
    for version, date, lines in chosen:
        out += [f"## {version} ({date})", ""] + lines + [""]
    out += ["## Files", "", "| File | SHA-256 |", "|---|---|"]
    for name in sorted(os.listdir(a.dist)):
        path = os.path.join(a.dist, name)
        if os.path.isfile(path) and re.match(r"^korvex-update[-_].*\.(deb|exe|zip)$", name):
            out.append(f"| `{name}` | `{sha256(path)}` |")
    out += ["", "Each file has an SPDX 2.3 SBOM beside it (`NAME.spdx.json`); `SHA256SUMS` lists every file.", "",
            "## Signatures", "", a.signing, ""]
    if a.minisign_public_key:
        out += ["`SHA256SUMS.minisig` is the signature of `SHA256SUMS`: verify it with this minisign public key "
                "(the one on the project's page; one from a download folder proves nothing):", "",
                "```", a.minisign_public_key, "```", "",
                "```sh", f"minisign -Vm SHA256SUMS -P {a.minisign_public_key}", "```", ""]
    out += ["How to check a download: docs/release.md (\"Checking a download\").", ""]
    with open(a.out + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    os.replace(a.out + ".tmp", a.out)


if __name__ == "__main__":
    main()
