#!/usr/bin/env python3
"""scripts/release/release_notes.py on small changelogs: which entries go
into the notes, and the changelogs it must refuse."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/release/release_notes.py")


def entry(version, change):
    return (f"korvex-update ({version}) bookworm; urgency=medium\n\n  * {change}\n\n"
            f" -- Korvex Update developers <packaging@korvex.invalid>  Wed, 16 Dec 2026 12:00:00 +0000\n\n")


THREE = entry("2.18.0", "third") + entry("2.17.0", "second") + entry("2.16.0", "first")

# (what, changelog, version, previous, texts the notes must hold, texts
# they must not, or None when the script must refuse with this message)
CASES = [
    ("newest entry alone", THREE, "2.18.0", None, ["third"], ["second", "first"], None),
    ("entries since the last release", THREE, "2.18.0", "2.16.0", ["third", "second"], ["first"], None),
    ("version ahead of the changelog", THREE, "2.19.0", None, None, None, "add an entry for 2.19.0"),
    ("previous release not in the changelog", THREE, "2.18.0", "2.10.0", None, None, "has no entry"),
    ("entry without its trailer", "korvex-update (2.18.0) bookworm; urgency=medium\n\n  * x\n", "2.18.0", None, None, None, "no ' -- name"),
    ("text before the first entry", "hello\n" + THREE, "2.18.0", None, None, None, "does not start with an entry"),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        dist = os.path.join(tmp, "dist")
        os.mkdir(dist)
        for what, changelog, version, previous, has, lacks, refusal in CASES:
            path = os.path.join(tmp, "changelog")
            with open(path, "w") as f:
                f.write(changelog)
            out = os.path.join(tmp, "notes.md")
            if os.path.exists(out):
                os.unlink(out)
            cmd = [sys.executable, SCRIPT, "--version", version, "--dist", dist, "--signing", "Unsigned.",
                   "--changelog", path, "--out", out] + (["--previous", previous] if previous else [])
            r = subprocess.run(cmd, capture_output=True, text=True)
            if refusal is not None:
                ok = r.returncode != 0 and refusal in r.stderr and not os.path.exists(out)
            else:
                notes = open(out).read() if r.returncode == 0 else ""
                ok = r.returncode == 0 and all(t in notes for t in has) and not any(t in notes for t in lacks)
            print(f"release_notes_cases.py: {'ok' if ok else 'FAIL'}: {what}" + ("" if ok else f": {r.stderr.strip()}"))
            failed += not ok
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
