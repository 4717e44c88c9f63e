#!/usr/bin/env python3
"""The catalogue's check against small broken catalogues: each case must
be refused with its reason, and a sound one accepted."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import catalogue  # noqa: E402

HEADER = ('msgid ""\nmsgstr ""\n"Language: {code}\\n"\n'
          '"Content-Type: text/plain; charset=UTF-8\\n"\n\n')


def entry(key, msgid, msgstr):
    return f'msgctxt "{key}"\nmsgid "{msgid}"\nmsgstr "{msgstr}"\n\n'


SOUND_EN = entry("a.copy", "Copy %1 to %2", "Copy %1 to %2") + entry("a.none", "Nothing", "")
SOUND_DE = entry("a.copy", "Copy %1 to %2", "%1 nach %2 kopieren") + entry("a.none", "Nothing", "")

CASES = [
    # (what, de.po's entries, a word the problem must hold; None: accepted)
    ("sound", SOUND_DE, None),
    ("a key missing", entry("a.copy", "Copy %1 to %2", "%1 nach %2 kopieren"), "a.none is missing"),
    ("a placeholder lost", entry("a.copy", "Copy %1 to %2", "%1 kopieren") +
     entry("a.none", "Nothing", ""), "placeholders %1, the English text has %1 %2"),
    ("a placeholder added", entry("a.copy", "Copy %1 to %2", "%1 %2 %3") +
     entry("a.none", "Nothing", ""), "placeholders %1 %2 %3"),
    ("untranslated", entry("a.copy", "Copy %1 to %2", "") + entry("a.none", "Nothing", ""),
     "not translated"),
    ("a key of its own", SOUND_DE + entry("a.extra", "Extra", "Extra"), "not in en.po"),
    ("another English text", entry("a.copy", "Copy %1 into %2", "%1 nach %2 kopieren") +
     entry("a.none", "Nothing", ""), "not en.po's English text"),
    ("a key twice", SOUND_DE + entry("a.copy", "Copy %1 to %2", "x %1 %2"), "twice"),
]


def write(folder, code, body):
    with open(os.path.join(folder, code + ".po"), "w", encoding="utf-8") as f:
        f.write(HEADER.replace("{code}", code) + body)


def main():
    failures = 0
    for what, de, expected in CASES:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "LINGUAS"), "w") as f:
                f.write("en de\n")
            write(folder, "en", SOUND_EN)
            write(folder, "de", de)
            problems = catalogue.check(folder)
            if expected is None:
                ok = problems == []
            else:
                ok = any(expected in p for p in problems)
            if not ok:
                failures += 1
                print(f"FAIL {what}: expected {expected!r}, got {problems!r}")
            if expected is None and ok:
                # What English lacks stays empty in every language; the rest is the .po's.
                out = os.path.join(folder, "out")
                if catalogue.main(["catalogue", "generate", folder, out]) != 0:
                    failures += 1
                    print("FAIL sound: not generated")
                else:
                    with open(os.path.join(out, "catalogue_table.cpp"), encoding="utf-8") as f:
                        table = f.read()
                    if '"%1 nach %2 kopieren"' not in table or table.count('        "",') != 2:
                        failures += 1
                        print("FAIL sound: the table is not the .po files'")
                    if catalogue.main(["catalogue", "check", folder, out]) != 0:
                        failures += 1
                        print("FAIL sound: its own output is called stale")
                    write(folder, "de", SOUND_DE.replace("kopieren", "kopiere"))
                    if catalogue.main(["catalogue", "check", folder, out]) == 0:
                        failures += 1
                        print("FAIL stale: a table older than its .po passes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
