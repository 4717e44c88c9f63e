/*
 * Copies text character by character, spelling out in hex whatever could act on a display.
 * InertText runs the loop: CharacterAt decodes strictly, ShownAsIs judges the code point, and
 * AppendEscaped writes the refused bytes.
 */
#include "update/inert_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 character at `at` and its code
// point; a length of 0 when none starts there (stray continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut short).
size_t CharacterAt(std::string_view text, size_t at, char32_t* code) {
  // The caller must keep at inside text, since the lead byte is read without a bounds check.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length;
  char32_t lowest;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // lowest is the smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80,
    // and is refused as overlong.
    length = 2, *code = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, *code = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, *code = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (byte(i) & 0x3F);
  }
  if (*code < lowest || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
  return length;
}

bool ShownAsIs(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0x200E || c == 0x200F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  return c < 0x2066 || c > 0x2069;
}

void AppendEscaped(std::string& shown, std::string_view bytes) {
  // Without the unsigned cast, a byte such as E2 could be sign-extended and print as more than two
  // digits.
  for (const char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
    shown += escaped;
  }
}

}  // namespace

std::string InertText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = CharacterAt(text, at, &code);
    if (length == 0) {
      // Only one byte is given up, so decoding resumes at the next: E2 followed by "A" becomes
      // \xE2A.
      AppendEscaped(shown, text.substr(at, 1));
      ++at;
      continue;
    }
    const std::string_view character = text.substr(at, length);
    if (ShownAsIs(code)) {
      shown += character;
    } else {
      AppendEscaped(shown, character);
    }
    at += length;
  }
  return shown;
}
