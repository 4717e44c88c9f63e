#include "update/flat_json.h"

#include <cstdint>

namespace {

// The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Needs all four digits inside the text; *value counts only when this returns true.
bool Hex4(std::string_view text, size_t at, uint32_t* value) {
  if (at + 4 > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// Reads the string that starts at text[*at] == '"'; leaves *at past it.
bool ReadString(std::string_view text, size_t* at, std::string* out) {
  if (*at >= text.size() || text[*at] != '"') return false;
  for (size_t i = *at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!Hex4(text, i + 1, &cp)) return false;
        i += 4;
        uint32_t low = 0;
        // i stands on the first escape's last digit, so the second one takes i + 1 to i + 6. D83D
        // and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low half follows, nothing
        // more is consumed here.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' &&
            text[i + 2] == 'u' && Hex4(text, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        // \u0080..\u00ff stand for bytes of a name that is not UTF-8.
        if (cp >= 0x80 && cp <= 0xFF) {
          out->push_back(static_cast<char>(cp));
        } else {
          AppendUtf8(cp, out);
        }
        break;
      }
      default:
        out->push_back(text[i]);
        break;
    }
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> ParseFlatJson(std::string_view line) {
  // JSON's own blanks, wherever another writer put them between tokens.
  const auto skipBlanks = [&line](size_t* at) {
    while (*at < line.size() &&
           (line[*at] == ' ' || line[*at] == '\t' || line[*at] == '\r' || line[*at] == '\n')) {
      ++*at;
    }
  };
  std::map<std::string, std::string> fields;
  size_t at = line.find('{');
  if (at == std::string_view::npos) return {};
  ++at;
  while (at < line.size()) {
    skipBlanks(&at);
    // Commas are skipped, not counted, so a trailing one before '}' does no harm.
    while (at < line.size() && line[at] == ',') {
      ++at;
      skipBlanks(&at);
    }
    // The one successful way out; text after the brace is not looked at.
    if (at < line.size() && line[at] == '}') return fields;
    std::string key;
    if (!ReadString(line, &at, &key)) return {};
    skipBlanks(&at);
    if (at >= line.size() || line[at] != ':') return {};
    ++at;
    skipBlanks(&at);
    std::string value;
    // The map does not keep the kind of value: "12" and 12 both become the text 12.
    if (at < line.size() && line[at] == '"') {
      if (!ReadString(line, &at, &value)) return {};
    } else {
      while (at < line.size() && line[at] != ',' && line[at] != '}') value.push_back(line[at++]);
      // A bare value runs up to ',' or '}', so the blanks before that mark are taken off again.
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                value.back() == '\r' || value.back() == '\n')) {
        value.pop_back();
      }
    }
    // When a key occurs twice, the later value wins.
    fields[key] = value;
  }
  // The line ended without '}', as when it was cut short.
  return {};
}
