#!/usr/bin/env python3
"""The texts' catalogue: gettext .po files in, one C++ table and one
JavaScript table out, and the check that every catalogue is complete.

  catalogue.py generate PO_DIR OUT_DIR   write catalogue_keys.h,
                                         catalogue_table.cpp, catalogue.js
  catalogue.py check PO_DIR [OUT_DIR]    every key in every catalogue, the
                                         same placeholders as the English
                                         text, and OUT_DIR (when given) what
                                         PO_DIR generates now

PO_DIR holds LINGUAS (the languages in their table order, English first)
and one LANG.po per language. An entry's msgctxt is its stable key
("station.idle"), its msgid the English text. English's own msgstr is the
text English shows (empty where English has none); another language's
empty msgstr is untranslated, which the check refuses. No gettext runtime
is needed: the tables are plain data.
"""

import json
import os
import re
import sys

PLACEHOLDER = re.compile(r"%[1-9]")
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


class CatalogueError(Exception):
    pass


def unquote(text, where):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise CatalogueError(f"{where}: a string must be in double quotes")
    body = text[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in ESCAPES:
                raise CatalogueError(f"{where}: unknown escape in {text}")
            out.append(ESCAPES[body[i + 1]])
            i += 2
            continue
        if c == '"':
            raise CatalogueError(f"{where}: a double quote inside a string needs \\\"")
        out.append(c)
        i += 1
    return "".join(out)


def read_po(path):
    """(header fields, [(key, msgid, msgstr, line)]) of one .po file."""
    entries = []
    header = None
    current = {}
    field = None

    def finish(line):
        nonlocal header, current, field
        if not current:
            return
        for need in ("msgid", "msgstr"):
            if need not in current:
                raise CatalogueError(f"{path}:{current['line']}: entry without {need}")
        if "msgctxt" not in current:
            if current["msgid"] != "":
                raise CatalogueError(f"{path}:{current['line']}: entry without msgctxt (its key)")
            if header is not None:
                raise CatalogueError(f"{path}:{current['line']}: a second header")
            header = current["msgstr"]
        else:
            entries.append((current["msgctxt"], current["msgid"], current["msgstr"], current["line"]))
        current = {}
        field = None

    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        where = f"{path}:{number}"
        if line == "":
            finish(number)
            continue
        if line.startswith("#"):
            if line.startswith("#~"):
                raise CatalogueError(f"{where}: obsolete entries (#~) do not belong here")
            if field is not None and field != "msgctxt" and "msgstr" in current:
                finish(number)
            continue
        m = re.match(r"^(msgctxt|msgid|msgstr)\s+(.*)$", line)
        if m:
            name = m.group(1)
            if name == "msgctxt" and current:
                finish(number)
            if name in current:
                raise CatalogueError(f"{where}: {name} twice in one entry")
            if not current:
                current["line"] = number
            current[name] = unquote(m.group(2), where)
            field = name
            continue
        if line.startswith('"'):
            if field is None:
                raise CatalogueError(f"{where}: a string continues no field")
            current[field] += unquote(line, where)
            continue
        if line.startswith("msgid_plural") or line.startswith("msgstr["):
            raise CatalogueError(f"{where}: plural forms are kept as keys of their own here")
        raise CatalogueError(f"{where}: cannot read this line")
    finish(len(lines))
    if header is None:
        raise CatalogueError(f"{path}: no header entry (msgid \"\")")
    fields = {}
    for row in header.split("\n"):
        if ":" in row:
            name, value = row.split(":", 1)
            fields[name.strip()] = value.strip()
    return fields, entries


def read_catalogues(po_dir):
    linguas_path = os.path.join(po_dir, "LINGUAS")
    with open(linguas_path, encoding="utf-8") as f:
        languages = [w for line in f for w in line.split("#")[0].split()]
    if not languages or languages[0] != "en":
        raise CatalogueError(f"{linguas_path}: English (en) comes first")
    catalogues = []
    for code in languages:
        path = os.path.join(po_dir, code + ".po")
        fields, entries = read_po(path)
        if fields.get("Language") != code:
            raise CatalogueError(f"{path}: the header's Language is not {code}")
        if "charset=UTF-8" not in fields.get("Content-Type", ""):
            raise CatalogueError(f"{path}: the header's Content-Type must say charset=UTF-8")
        catalogues.append((code, path, entries))
    return languages, catalogues


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text))


def check(po_dir):
    """The problems found, one line each; empty when all is well."""
    problems = []
    try:
        languages, catalogues = read_catalogues(po_dir)
    except (CatalogueError, OSError) as e:
        return [str(e)]
    english = {}
    order = []
    _, en_path, en_entries = catalogues[0]
    for key, msgid, msgstr, line in en_entries:
        if key in english:
            problems.append(f"{en_path}:{line}: key {key} twice")
            continue
        if not re.fullmatch(r"[a-z][a-z0-9_]*(\.[a-z0-9_]+)+", key):
            problems.append(f"{en_path}:{line}: key {key} is not of the form part.part")
        if msgstr not in ("", msgid):
            problems.append(f"{en_path}:{line}: {key}: English's msgstr differs from its msgid")
        english[key] = (msgid, msgstr)
        order.append(key)
    for code, path, entries in catalogues[1:]:
        seen = set()
        for key, msgid, msgstr, line in entries:
            where = f"{path}:{line}: {key}"
            if key in seen:
                problems.append(f"{where}: twice")
                continue
            seen.add(key)
            if key not in english:
                problems.append(f"{where}: not in en.po")
                continue
            en_msgid, en_msgstr = english[key]
            if msgid != en_msgid:
                problems.append(f"{where}: its msgid is not en.po's English text")
            if msgstr == "":
                if en_msgstr != "":
                    problems.append(f"{where}: not translated")
                continue
            if placeholders(msgstr) != placeholders(msgid):
                problems.append(
                    f"{where}: placeholders {' '.join(placeholders(msgstr)) or 'none'}"
                    f", the English text has {' '.join(placeholders(msgid)) or 'none'}")
        for key in order:
            if key not in seen:
                problems.append(f"{path}: {key} is missing")
    return problems


def identifier(text):
    return "".join(part[:1].upper() + part[1:] for part in re.split(r"[._]", text) if part)


def cxx_string(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20:
            out.append("\\%03o" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def tables(po_dir):
    """{file name: contents} of what po_dir generates."""
    problems = check(po_dir)
    if problems:
        raise CatalogueError("\n".join(problems))
    languages, catalogues = read_catalogues(po_dir)
    keys = [key for key, _, _, _ in catalogues[0][2]]
    english = {key: msgstr for key, _, msgstr, _ in catalogues[0][2]}
    texts = []
    for code, _, entries in catalogues:
        by_key = {key: msgstr for key, _, msgstr, _ in entries}
        # Untranslated only where English has no text either.
        texts.append([by_key[key] if by_key[key] != "" else english[key] for key in keys])

    head = "// Generated by tools/catalogue.py from res/po; edit the .po files, not this.\n"
    keys_h = [head, "#pragma once\n\n#include <cstdint>\n\n"]
    keys_h.append("// The catalogue's languages, in res/po/LINGUAS's order.\n")
    keys_h.append("enum class UiLanguage : uint8_t {\n")
    for code in languages:
        keys_h.append(f"  {identifier(code)},\n")
    keys_h.append("};\n")
    keys_h.append(f"constexpr int kUiLanguageCount = {len(languages)};\n")
    keys_h.append("// Their codes, as the .po files are named.\n")
    keys_h.append("constexpr const char* kCatalogueLanguageCodes[kUiLanguageCount] = {")
    keys_h.append(", ".join(cxx_string(code) for code in languages))
    keys_h.append("};\n\n")
    keys_h.append("// Each text's key, its msgctxt.\n")
    keys_h.append("enum class TextKey : uint16_t {\n")
    for key in keys:
        keys_h.append(f"  {identifier(key)},  // {key}\n")
    keys_h.append("};\n")
    keys_h.append(f"constexpr int kTextKeyCount = {len(keys)};\n")

    table = [head, '#include "catalogue_keys.h"\n\n']
    table.append("extern const char* const kCatalogueTexts[kUiLanguageCount][kTextKeyCount];\n")
    table.append("const char* const kCatalogueTexts[kUiLanguageCount][kTextKeyCount] = {\n")
    for code, column in zip(languages, texts):
        table.append(f"    {{  // {code}\n")
        for text in column:
            table.append(f"        {cxx_string(text)},\n")
        table.append("    },\n")
    table.append("};\n")

    page = {
        "languages": languages,
        "texts": {key: [column[i] for column in texts]
                  for i, key in enumerate(keys) if key.startswith(("page.", "demo.", "offer."))},
    }
    js = ("// Generated by tools/catalogue.py from res/po; edit the .po files, not this.\n"
          "self.korvexCatalogue = " +
          json.dumps(page, ensure_ascii=False, indent=1, sort_keys=False) + ";\n")
    return {
        "catalogue_keys.h": "".join(keys_h),
        "catalogue_table.cpp": "".join(table),
        "catalogue.js": js,
    }


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    if len(argv) >= 3 and argv[1] == "generate" and len(argv) == 4:
        try:
            generated = tables(argv[2])
        except (CatalogueError, OSError) as e:
            print(f"catalogue: {e}", file=sys.stderr)
            return 1
        os.makedirs(argv[3], exist_ok=True)
        for name, text in generated.items():
            write_if_changed(os.path.join(argv[3], name), text)
        return 0
    if len(argv) in (3, 4) and argv[1] == "check":
        problems = check(argv[2])
        if not problems and len(argv) == 4:
            for name, text in tables(argv[2]).items():
                path = os.path.join(argv[3], name)
                try:
                    with open(path, encoding="utf-8") as f:
                        if f.read() != text:
                            problems.append(f"{path} is not what {argv[2]} generates now")
                except OSError as e:
                    problems.append(f"{path}: {e.strerror}")
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
