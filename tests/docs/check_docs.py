#!/usr/bin/env python3
"""Checks that what the README and docs/*.md show a reader works.

Usage: check_docs.py ROOT [NAME=PROGRAM ...] [--file DOC ...]

- every relative link and picture names a file that exists, and a
  #fragment names a heading of that page;
- every file of the repository that a command or a code span names
  (scripts/..., packaging/..., res/..., ...) exists;
- every --option that a command line shown for a program uses is in that
  program's --help (NAME is the program's name as the documents write it,
  korvex-update-cli; NAME.exe is checked against the same --help).

--file checks only the DOCs given (for the checker's own fixtures).
"""

import re
import subprocess
import sys
from pathlib import Path

REPO_DIRS = ("scripts/", "packaging/", "res/", "docs/", "tests/", "src/", "tools/",
             "bench/", "fuzz/", "cmake/", ".ci/")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
OPTION = re.compile(r"--[A-Za-z0-9][-A-Za-z0-9]*")


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def blocks(text):
    """Splits a page into (prose lines, code lines), code being fenced or
    indented blocks, with a shell line's continuations joined."""
    prose, code = [], []
    fenced = False
    previous_blank = True
    in_indented = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            code.append("")
            previous_blank = False
            continue
        if fenced:
            code.append(line.strip())
        elif (line.startswith("    ") and (previous_blank or in_indented)
              and not re.match(r"\s*([-*]|\d+\.)\s", line)):
            in_indented = True
            code.append(line.strip())
        else:
            in_indented = in_indented and line.strip() == ""
            if line.strip() and code and code[-1]:
                code.append("")
            prose.append(line)
        previous_blank = line.strip() == ""
    return prose, commands(code)


def commands(code):
    """The command lines of code blocks: a block that shows a session
    ("$ command", then its output) gives its "$" lines only."""
    result = []
    for block in "\n".join(code).split("\n\n"):
        lines = [line for line in block.split("\n") if line]
        if any(line.startswith("$ ") for line in lines):
            lines = [line[2:] for line in lines if line.startswith("$ ")]
        joined = []
        for line in lines:
            if joined and joined[-1].endswith("\\"):
                joined[-1] = joined[-1][:-1] + " " + line
            else:
                joined.append(line)
        result += joined
    return result


def headings(path):
    prose, _ = blocks(path.read_text(encoding="utf-8"))
    seen = {}
    anchors = set()
    for line in prose:
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if match:
            anchor = slug(match.group(1))
            count = seen.get(anchor, 0)
            seen[anchor] = count + 1
            anchors.add(anchor if count == 0 else f"{anchor}-{count}")
    return anchors


def command_part(line):
    """The line up to its first pipe, redirection, list operator or comment
    outside brackets ([--csv | --json] in a synopsis is one part)."""
    depth = 0
    for i, ch in enumerate(line):
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth = max(0, depth - 1)
        elif depth == 0 and (i == 0 or line[i - 1] == " "):
            if ch in "|;<>#" or line.startswith("&&", i):
                return line[:i]
    return line


def help_options(program):
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit(f"'{program} --help' failed with status {out.returncode}")
    return set(OPTION.findall(out.stdout))


def invocations(line, names):
    """(program name, the words after it) for each program the line runs."""
    for match in re.finditer(r"(?:^|(?<=[\s(`'\"]))(?:[\w./-]*/)?(" + "|".join(
            re.escape(n) for n in sorted(names, key=len, reverse=True)) + r")(?:\.exe)?(?=\s|$)",
                             line):
        yield match.group(1), command_part(line[match.end():])


def check(root, docs, programs):
    problems = []
    known = {name: None for name in programs}
    for doc in docs:
        where = doc.relative_to(root) if doc.is_relative_to(root) else doc
        text = doc.read_text(encoding="utf-8")
        prose, code = blocks(text)
        for number, line in enumerate(prose, 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue
                path, _, fragment = target.partition("#")
                linked = (doc.parent / path).resolve() if path else doc
                if not linked.exists():
                    problems.append(f"{where}: link to '{target}': no such file")
                elif fragment and linked.suffix == ".md" and fragment not in headings(linked):
                    problems.append(f"{where}: link to '{target}': no heading "
                                    f"'{fragment}' in {linked.name}")
        spans = [m.group(2).strip() for line in prose for m in CODE_SPAN.finditer(line)]
        for line in code + spans:
            for word in re.split(r"[\s()\"',;:=]+", line):
                word = word.rstrip(".")
                if word.startswith("./"):
                    word = word[2:]
                if (word.startswith(REPO_DIRS) and not re.search(r"[<>*{}…\[\]$%]|\.\.\.", word)
                        and not (root / word).exists()):
                    problems.append(f"{where}: '{line}' names {word}, which does not exist")
            for name, rest in invocations(line, programs):
                if known[name] is None:
                    known[name] = help_options(programs[name])
                for option in OPTION.findall(rest):
                    if option not in known[name]:
                        problems.append(f"{where}: '{line}' uses {option}, which "
                                        f"'{name} --help' does not list")
    return problems


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    root = Path(argv[1]).resolve()
    programs = {}
    docs = []
    args = iter(argv[2:])
    for arg in args:
        if arg == "--file":
            docs.append(Path(next(args)).resolve())
        else:
            name, _, program = arg.partition("=")
            programs[name] = program
    if not docs:
        docs = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    problems = check(root, docs, programs)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problems in what the documents show; mend the document "
              "(or the program, if the document is right)")
        return 1
    print(f"checked {len(docs)} documents: links, named files and options "
          f"of {', '.join(sorted(programs)) or 'no program'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
