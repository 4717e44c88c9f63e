#!/usr/bin/env python3
"""check_docs.py on fixture pages: it names exactly the broken links, the
missing files and the options --help lacks, and passes what is right
(links to headings with code and punctuation, session output, comments)."""

import subprocess
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
root = here.parent.parent
pages = here / "fixtures" / "pages"
expected = {
    "good.md: './scripts/nothing-here.sh' names scripts/nothing-here.sh, which does not exist",
    "other.md: link to 'missing.md': no such file",
    "other.md: link to 'good.md#nowhere': no heading 'nowhere' in good.md",
    "other.md: 'fake --device PATH  --loud fetch FILE     # a continued line; --comment is no "
    "option' uses --loud, which 'fake --help' does not list",
    "other.md: 'scripts/no-such-script.sh' names scripts/no-such-script.sh, which does not exist",
}
run = subprocess.run([sys.executable, str(here / "check_docs.py"), str(root),
                      f"fake={here / 'fixtures' / 'fake_help.sh'}",
                      "--file", str(pages / "good.md"), "--file", str(pages / "other.md")],
                     capture_output=True, text=True, check=False)
prefix = str(pages.relative_to(root)) + "/"
named = {line.removeprefix(prefix) for line in run.stdout.splitlines()
         if line.startswith(prefix)}
if run.returncode != 1 or named != expected:
    print(f"exit {run.returncode} (expected 1)\nmissed: {sorted(expected - named)}\n"
          f"named wrongly: {sorted(named - expected)}\noutput:\n{run.stdout}{run.stderr}")
    sys.exit(1)
print("checker: names exactly the faults of the fixture pages")
