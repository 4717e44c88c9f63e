"""Licences of a Debian package as SPDX expressions, read from its
machine-readable copyright file (/usr/share/doc/PKG/copyright)."""

import re

# Debian's short names that have an SPDX identifier; the rest become
# LicenseRef-Debian-NAME, with the copyright file's own text for it.
SPDX_NAMES = {
    "apache-2.0": "Apache-2.0",
    "artistic-2.0": "Artistic-2.0",
    "bitstream": "Bitstream-Vera",
    "boost-1.0": "BSL-1.0",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsl-1.0": "BSL-1.0",
    "cc0-1.0": "CC0-1.0",
    "expat": "MIT",
    "ftl": "FTL",
    "mit": "MIT",
    "gfdl-niv-1.3": "GFDL-1.3-no-invariants-only",
    "gfdl-niv-1.3+": "GFDL-1.3-no-invariants-or-later",
    "gpl-2": "GPL-2.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "isc": "ISC",
    "lgpl-2": "LGPL-2.0-only",
    "lgpl-2+": "LGPL-2.0-or-later",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3": "LGPL-3.0-only",
    "lgpl-3+": "LGPL-3.0-or-later",
    "libpng": "Libpng",
    "mpl-2.0": "MPL-2.0",
    "ncsa": "NCSA",
    "ofl-1.1": "OFL-1.1",
    "unicode-dfs-2016": "Unicode-DFS-2016",
    "w3c": "W3C",
    "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1",
}

# "with X exception" in Debian's words, and the SPDX exception it is.
SPDX_EXCEPTIONS = {
    "font": "Font-exception-2.0",
    "gcc-runtime-library-3.1": "GCC-exception-3.1",
    "linux-syscall-note": "Linux-syscall-note",
    "llvm": "LLVM-exception",
    "qt-1.0": "Qt-GPL-exception-1.0",
}


def license_ref(name):
    """LicenseRef- identifier for a licence SPDX has no name for."""
    return "LicenseRef-Debian-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name).strip("-")


def parse_paragraphs(text):
    """The copyright file's paragraphs as lists of (field, first line, rest)."""
    paragraphs = []
    for block in re.split(r"\n[ \t]*\n", text):
        fields = []
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and fields:
                fields[-1][2].append(line.strip())
            elif ":" in line:
                key, _, value = line.partition(":")
                fields.append([key.strip().lower(), value.strip(), []])
        if fields:
            paragraphs.append(fields)
    return paragraphs


def field(paragraph, name):
    for key, first, rest in paragraph:
        if key == name:
            return first, rest
    return None


class Licences:
    """SPDX expressions of Debian licence fields; remembers the LicenseRefs
    it made, with their text, for the document's extracted licences."""

    def __init__(self):
        self.extracted = {}

    def term(self, name, texts, where):
        """One licence name, possibly "X with Y exception"."""
        m = re.fullmatch(r"(.+?)\s+with\s+(.+?)\s+exception", name.strip(), re.I)
        base, exception = (m.group(1), m.group(2)) if m else (name.strip(), None)
        spdx = SPDX_NAMES.get(base.lower())
        if spdx and exception is None:
            return spdx
        if spdx and exception.lower() in SPDX_EXCEPTIONS:
            return f"{spdx} WITH {SPDX_EXCEPTIONS[exception.lower()]}"
        ref = license_ref(name)
        if ref not in self.extracted:
            text = texts.get(name.lower()) or texts.get(base.lower())
            self.extracted[ref] = (
                name,
                text or f"The licence Debian calls \"{name}\"; its terms are in {where}.",
            )
        return ref

    def expression(self, short, texts, where):
        """A Debian licence field's first line ("A or B", "A and B")."""
        ors = []
        for alternative in re.split(r"\s+or\s+", short, flags=re.I):
            ands = [self.term(n, texts, where) for n in re.split(r"\s+and\s+", alternative, flags=re.I) if n]
            ors.append(" AND ".join(ands) if len(ands) == 1 else "(" + " AND ".join(ands) + ")")
        return ors[0] if len(ors) == 1 else "(" + " OR ".join(ors) + ")"

    def from_copyright(self, path, prefix=None, exclude=()):
        """The conjunction of the licences in the file's Files paragraphs
        (only those for files under prefix, or any of a tuple of prefixes, tests
        and files under an excluded prefix left out, when given), or
        None when the file is not machine-readable."""
        chosen = selected(path, prefix, exclude)
        if chosen is None:
            return None
        paragraphs, texts = chosen
        terms = []
        for _, _, licence in paragraphs:
            expr = self.expression(licence, texts, path)
            if expr not in terms:
                terms.append(expr)
        if not terms:
            return None
        return " AND ".join(terms)


def selected(path, prefix=None, exclude=()):
    """The Files paragraphs that from_copyright takes, as (files, copyright
    lines, licence) each, and every licence text of the file by its
    lower-case name; None when the file is not machine-readable."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    paragraphs = parse_paragraphs(text)
    if not paragraphs or field(paragraphs[0], "format") is None:
        return None
    texts = {}
    for p in paragraphs:
        lic = field(p, "license")
        if lic and lic[1]:
            texts[lic[0].lower()] = "\n".join("" if line == "." else line for line in lic[1])
    prefixes = (prefix,) if isinstance(prefix, str) else prefix
    chosen = []
    for p in paragraphs:
        files = field(p, "files")
        lic = field(p, "license")
        if files is None or lic is None or not lic[0]:
            continue
        patterns = (files[0] + " " + " ".join(files[1])).split()
        if prefix is not None:
            # "*" is the catch-all paragraph alone, not "*/configure".
            patterns = [f for f in patterns
                        if any(f == q if q == "*" else f.startswith(q) and "test" not in f[len(q):] for q in prefixes)
                        and not any(f.startswith(x) for x in exclude)]
            if not patterns:
                continue
        holders = field(p, "copyright")
        lines = [line for line in ([holders[0]] + holders[1] if holders else []) if line]
        chosen.append((patterns, lines, lic[0]))
    return chosen, texts
