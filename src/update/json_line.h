// One JSON object per line, for --json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class JsonLine {
 public:
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, int64_t value);
  JsonLine& Add(std::string_view key, bool value);
  // A number with one decimal ("12.5").
  JsonLine& AddDecimal(std::string_view key, double value);
  // Without this, a string literal would pick the bool overload.
  JsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  // The object as one line, with its line feed.
  std::string Text() const;

 private:
  void Key(std::string_view key);
  std::string m_body;
};

// The text for inside a JSON string. Well-formed UTF-8 stays as it is; a
// byte that is not part of it (a file name need not be UTF-8) becomes
// \u0080..\u00ff, the byte read as Latin-1, which strict parsers accept.
std::string JsonEscape(std::string_view text);
