#!/usr/bin/env python3
"""Licences read out of small Debian copyright files, as the SBOMs name
them: SPDX expressions, LicenseRefs with their text, folders picked out."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/release"))
from debian_copyright import Licences  # noqa: E402

DEP5 = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: sample

Files: *
Copyright: someone
License: LGPL-3 or GPL-2

Files: lib/libc/*
 lib/libc/extra/*
Copyright: someone else
License: Expat

Files: lib/libc/tests/*
Copyright: tester
License: GPL-3+

Files: lib/other/*
Copyright: x
License: GPL-3 with Qt-1.0 exception

Files: lib/odd/*
Copyright: y
License: Frobnitz-1 and BSD-3-clause

License: Frobnitz-1
 You may frob this.
"""

# (what, copyright text, prefix, expected expression, LicenseRefs with
# a text that must contain this)
CASES = [
    ("the whole file", DEP5, None,
     "(LGPL-3.0-only OR GPL-2.0-only) AND MIT AND GPL-3.0-or-later AND GPL-3.0-only WITH Qt-GPL-exception-1.0"
     " AND (LicenseRef-Debian-Frobnitz-1 AND BSD-3-Clause)",
     {"LicenseRef-Debian-Frobnitz-1": "You may frob this."}),
    ("one folder, its tests left out", DEP5, "lib/libc/", "MIT", {}),
    ("a continued Files line", DEP5, "lib/libc/extra/", "MIT", {}),
    ("any of several folders", DEP5, ("lib/other/", "lib/libc/"), "MIT AND GPL-3.0-only WITH Qt-GPL-exception-1.0", {}),
    ("a folder no paragraph names", DEP5, "nowhere/", None, {}),
    ("not machine-readable", "This is the Debian prepackaged version of\nsomething, under the GPL.\n", None, None, {}),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for what, text, prefix, expected, refs in CASES:
            path = os.path.join(tmp, "copyright")
            with open(path, "w") as f:
                f.write(text)
            licences = Licences()
            got = licences.from_copyright(path, prefix)
            ok = got == expected and all(
                ref in licences.extracted and needle in licences.extracted[ref][1] for ref, needle in refs.items())
            print(f"debian_copyright_cases.py: {'ok' if ok else 'FAIL'}: {what}" + ("" if ok else f": got {got!r}, {licences.extracted}"))
            failed += not ok
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
