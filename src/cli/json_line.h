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

std::string JsonEscape(std::string_view text);
