#include "update/json_line.h"

#include <cmath>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at the start of text (2 to 4),
// or 0 when it does not start with one: no overlong forms, no surrogates,
// nothing past U+10FFFF.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
  out.append(escaped);
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        // Not UTF-8 (a file name from a Latin-1 system, say): the byte as
        // the Latin-1 character it would be there.
        AppendUnicodeEscape(out, c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

std::string JsonLine::Text() const {
  std::string text;
  text.reserve(m_body.size() + 3);
  text.push_back('{');
  text.append(m_body);
  text.append("}\n");
  return text;
}

void JsonLine::Key(std::string_view key) {
  if (!m_body.empty()) m_body.push_back(',');
  m_body.push_back('"');
  m_body.append(JsonEscape(key));
  m_body.append("\":");
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  m_body.push_back('"');
  m_body.append(JsonEscape(value));
  m_body.push_back('"');
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int64_t value) {
  Key(key);
  m_body.append(std::to_string(value));
  return *this;
}

JsonLine& JsonLine::AddDecimal(std::string_view key, double value) {
  Key(key);
  char text[40];
  // A JSON number: never "nan" or "inf", and a point whatever the locale.
  std::snprintf(text, sizeof text, "%.1f", std::isfinite(value) ? value : 0.0);
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == ',') *c = '.';
  }
  m_body.append(text);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  Key(key);
  m_body.append(value ? "true" : "false");
  return *this;
}
