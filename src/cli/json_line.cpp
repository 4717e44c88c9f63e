/*
 * Builds a JSON object member by member in m_body, without the braces, which Text adds around a
 * copy; Text can therefore be called at any point and Add can go on afterwards.
 */
#include "cli/json_line.h"

#include <cstdio>

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // pass as control characters. They are copied unchanged instead.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out.append(escaped);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string JsonLine::Text() const {
  std::string text;
  // Three more for the two braces and the line feed.
  text.reserve(m_body.size() + 3);
  text.push_back('{');
  text.append(m_body);
  text.append("}\n");
  return text;
}

void JsonLine::Key(std::string_view key) {
  // An empty body marks the first member, which takes no comma before it.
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

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  Key(key);
  m_body.append(value ? "true" : "false");
  return *this;
}
