/*
 * Checks a JSON text by recursive descent in one forward pass, and builds no value from it. The
 * methods share one cursor, m_pos: each consumes its own piece of the grammar and returns false at
 * the first byte that does not fit. That false is handed straight up to Document without
 * backtracking, so the cursor means nothing after a failure. Value picks the method by the next
 * byte, and Object and Array call it again one level deeper.
 */
#include "strict_json.h"

#include <cstdint>

namespace {

class Checker {
 public:
  explicit Checker(std::string_view text) : m_text(text) {}

  bool Document() {
    SkipSpace();
    if (!Value(0)) return false;
    SkipSpace();
    return m_pos == m_text.size();
  }

 private:
  // The end reads as -1, which equals no byte and lies below every range tested here. The cast
  // keeps bytes from 0x80 up positive, so 0xFF is 255 and not mistaken for the end.
  int Peek() const { return m_pos < m_text.size() ? static_cast<uint8_t>(m_text[m_pos]) : -1; }
  bool Take(char c) {
    if (Peek() != static_cast<uint8_t>(c)) return false;
    ++m_pos;
    return true;
  }
  void SkipSpace() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++m_pos;
  }
  bool Literal(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }

  bool Value(int depth) {
    // Bounds the recursion, and so the stack. The outermost value has depth 0, so 65 nested arrays
    // pass and a 66th is refused.
    if (depth > 64) return false;
    switch (Peek()) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        // Also reached at the end of the text, where Number finds no digit and fails.
        return Number();
    }
  }

  bool Object(int depth) {
    Take('{');
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      if (!String()) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Take('}')) return true;
      // After a comma the loop demands another name, so {"a":1,} is refused.
      if (!Take(',')) return false;
    }
  }

  bool Array(int depth) {
    Take('[');
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Digits() {
    const size_t start = m_pos;
    while (Peek() >= '0' && Peek() <= '9') ++m_pos;
    return m_pos > start;
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
      // A leading zero stands alone: 0.5 passes, 01 does not.
      if (Peek() >= '0' && Peek() <= '9') return false;
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_pos;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  bool Hex4(uint32_t* value) {
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = Peek();
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      *value = *value * 16 + digit;
      ++m_pos;
    }
    return true;
  }

  bool Escape() {
    const int c = Peek();
    // At the end c is -1, so the default case fails and m_pos is not read again.
    ++m_pos;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t unit;
    if (!Hex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a trail without its lead
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    uint32_t trail;
    return Take('\\') && Take('u') && Hex4(&trail) && trail >= 0xDC00 && trail <= 0xDFFF;
  }

  // One UTF-8 encoded character of at least two bytes, by the table of
  // well-formed byte sequences.
  bool Utf8Sequence() {
    const int lead = Peek();
    int length;
    int low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrower second bytes shut out overlong forms (after E0 and F0), encoded surrogates
      // (after ED) and values above U+10FFFF (after F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++m_pos;
    for (int i = 1; i < length; ++i) {
      const int c = Peek();
      // A sequence cut off by the end fails here too, since -1 is below both lower bounds.
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
      ++m_pos;
    }
    return true;
  }

  bool String() {
    if (!Take('"')) return false;
    for (;;) {
      const int c = Peek();
      if (c < 0x20) return false;  // the end, or a raw control character
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c == '\\') {
        ++m_pos;
        if (!Escape()) return false;
      } else if (c < 0x80) {
        ++m_pos;
      } else if (!Utf8Sequence()) {
        return false;
      }
    }
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

bool IsStrictJson(std::string_view text) {
  return Checker(text).Document();
}
