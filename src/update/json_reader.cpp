/*
 * Turns JSON text into flat objects, and a stream of bytes into lines. Both object readers go
 * through Read, which lets nlohmann's SAX parser call ObjectFields for each token, so no document
 * tree is built. Separately, ReadJsonLines passes file blocks to JsonLineSplitter, which gives
 * each line to its taker and does no parsing itself. A splitter is fed any number of times and
 * then finished once, since an unterminated last line is held until Finish.
 */
#include "update/json_reader.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "device/host_system.h"

namespace {

using nlohmann::json;

// Walks the text for the parser and keeps how far it has read, so that the
// end of an object that more follows is known.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char* base, size_t* read)
      : m_at(at), m_base(base), m_read(read) {}
  reference operator*() const { return *m_at; }
  CountingIterator& operator++() {
    ++m_at;
    // The count is the distance from the base, not a running sum, so advancing a second copy over
    // the same character does not count it twice.
    if (m_read != nullptr) *m_read = static_cast<size_t>(m_at - m_base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }
  bool operator!=(const CountingIterator& other) const { return m_at != other.m_at; }

 private:
  const char* m_at = nullptr;
  const char* m_base = nullptr;
  size_t* m_read = nullptr;
};

// Keeps the fields of the outermost object; what is nested is walked by the
// parser without being built.
class ObjectFields {
 public:
  explicit ObjectFields(const size_t* read) : m_read(read) {}

  // In all these callbacks, returning false makes the parser stop.
  bool null() { return Scalar(JsonObject::Type::Null, "null"); }
  bool boolean(bool value) { return Scalar(JsonObject::Type::Boolean, value ? "true" : "false"); }
  bool number_integer(json::number_integer_t value) {
    return Scalar(JsonObject::Type::Number, std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return Scalar(JsonObject::Type::Number, std::to_string(value));
  }
  // Keeps the number as written. nlohmann also reports integers too large for 64 bits here, so
  // their digits survive as text.
  bool number_float(json::number_float_t, const json::string_t& text) {
    return Scalar(JsonObject::Type::Number, text);
  }
  bool string(json::string_t& value) { return Scalar(JsonObject::Type::String, std::move(value)); }
  bool binary(json::binary_t&) { return Scalar(JsonObject::Type::Nested, {}); }
  bool start_object(size_t) {
    if (m_depth == 0 && m_sawTop) return false;
    if (m_depth == 0) {
      m_sawTop = true;
    } else if (m_depth == 1) {
      // Must run before the depth goes up, as Scalar stores only at depth 1. In {"a":{"b":1}}, "a"
      // is stored as Nested, then b arrives at depth 2 and is dropped.
      Scalar(JsonObject::Type::Nested, {});
    }
    ++m_depth;
    return true;
  }
  bool key(json::string_t& key) {
    if (m_depth == 1) m_key = std::move(key);
    return true;
  }
  bool end_object() {
    // The parser has just consumed the closing brace and read nothing after it, so the count is
    // the object's end. Uncounted reading stores 1, merely to be nonzero for Whole.
    if (--m_depth == 0) m_end = m_read != nullptr ? *m_read : 1;
    return true;
  }
  bool start_array(size_t) {
    if (m_depth == 0) return false;  // an array is not an object
    if (m_depth == 1) Scalar(JsonObject::Type::Nested, {});
    ++m_depth;
    return true;
  }
  bool end_array() {
    --m_depth;
    return true;
  }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    m_failedAt = position;
    return false;
  }

  bool Whole() const { return m_sawTop && m_depth == 0 && m_end != 0; }
  size_t End() const { return m_end; }
  size_t FailedAt() const { return m_failedAt; }
  JsonObject Take() { return std::move(m_object); }

 private:
  // At depth 1 the key is moved out, so each value belongs to the key reported just before it.
  // Deeper values are accepted but not kept.
  bool Scalar(JsonObject::Type type, std::string text) {
    if (m_depth == 0) return false;  // a value that is not an object
    if (m_depth == 1) m_object.Set(std::move(m_key), {type, std::move(text)});
    return true;
  }

  const size_t* m_read;
  JsonObject m_object;
  std::string m_key;
  int m_depth = 0;
  bool m_sawTop = false;
  size_t m_end = 0;
  size_t m_failedAt = 0;
};

// A whole text is read straight from its bytes; only where an object ends
// inside the text is the reading counted, which costs more.
std::optional<JsonObject> Read(std::string_view text, bool alone, size_t* end) {
  size_t read = 0;
  ObjectFields fields(alone ? nullptr : &read);
  const char* base = text.data();
  bool parsed = false;
  if (alone) {
    parsed = json::sax_parse(base, base + text.size(), &fields, json::input_format_t::json, true);
  } else {
    // The end iterator needs no counter: iterators are compared by position alone. The final false
    // lets the parser stop after one value instead of demanding the end of the text.
    const CountingIterator first(base, base, &read), last(base + text.size(), base, nullptr);
    parsed = json::sax_parse(first, last, &fields, json::input_format_t::json, false);
  }
  if (!parsed || !fields.Whole()) {
    // A refusal by ObjectFields leaves FailedAt at 0, so "5" gives 1. Empty text gives 1 as well,
    // which is past its end.
    if (end != nullptr) *end = std::max<size_t>(1, std::min(fields.FailedAt(), text.size()));
    return std::nullopt;
  }
  if (end != nullptr) *end = fields.End();
  return fields.Take();
}

}  // namespace

// The pointer is into the field vector, so a later Set may invalidate it.
const JsonObject::Value* JsonObject::Find(std::string_view key) const {
  for (const auto& [name, value] : m_fields) {
    if (name == key) return &value;
  }
  return nullptr;
}

void JsonObject::Set(std::string key, Value value) {
  for (auto& [name, old] : m_fields) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  m_fields.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> JsonObject::String(std::string_view key) const {
  const Value* value = Find(key);
  if (value == nullptr || value->type != Type::String) return std::nullopt;
  return value->text;
}

std::optional<int64_t> JsonObject::Integer(std::string_view key) const {
  const Value* value = Find(key);
  if (value == nullptr || value->type != Type::Number) return std::nullopt;
  int64_t number = 0;
  const char* first = value->text.data();
  const char* last = first + value->text.size();
  const auto [at, failure] = std::from_chars(first, last, number);
  // The whole text must be consumed: "12.0" and "1e3" stop early and are refused, and
  // 9223372036854775808 is out of range.
  if (failure != std::errc() || at != last) return std::nullopt;
  return number;
}

std::map<std::string, std::string> JsonObject::Texts() const {
  std::map<std::string, std::string> texts;
  // Types are lost here: the string "true" and the boolean true give the same text.
  for (const auto& [key, value] : m_fields) texts[key] = value.text;
  return texts;
}

std::optional<JsonObject> ReadJsonObject(std::string_view text) {
  return Read(text, true, nullptr);
}

std::optional<JsonObject> ReadLeadingJsonObject(std::string_view text, size_t* end) {
  return Read(text, false, end);
}

std::map<std::string, std::string> ParseFlatJson(std::string_view line) {
  const std::optional<JsonObject> object = ReadJsonObject(line);
  return object ? object->Texts() : std::map<std::string, std::string>();
}

bool JsonLineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (!m_tooLong) {
      // A line of exactly the limit still fits. A CR or byte-order mark counts towards it, as both
      // are removed only in EndLine.
      if (m_line.size() + piece.size() > m_maxLineBytes) {
        m_tooLong = true;
        // Give the memory back: the rest of this line is only counted past.
        std::string().swap(m_line);
      } else {
        m_line.append(piece);
      }
    }
    // The unfinished piece waits in m_line: after "ab\ncd", "ab" has been taken and "cd" is held
    // for the next call.
    if (feed == std::string_view::npos) return true;
    if (!EndLine(true)) return false;
    bytes.remove_prefix(feed + 1);
  }
  return true;
}

bool JsonLineSplitter::Finish() {
  // Input ending in a line feed yields no extra empty line. m_tooLong is tested too, because an
  // overlong line leaves m_line empty.
  if (m_line.empty() && !m_tooLong) return true;
  return EndLine(false);
}

bool JsonLineSplitter::EndLine(bool hasLineFeed) {
  Line line;
  // A view into m_line, cleared below, so the taker must copy what it wants to keep.
  line.text = m_line;
  // A file opened and saved again by an editor may have gained one.
  if (m_number == 1 && line.text.substr(0, 3) == "\xEF\xBB\xBF") line.text.remove_prefix(3);
  if (hasLineFeed && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  // Overlong lines are numbered too, so later numbers still match the file.
  line.number = m_number++;
  line.hasLineFeed = hasLineFeed;
  line.tooLong = m_tooLong;
  const bool goOn = m_take(line);
  m_line.clear();
  m_tooLong = false;
  return goOn;
}

JsonLinesEnd ReadJsonLines(HostFile& file, JsonLineSplitter& splitter, uint64_t maxFileBytes,
                           std::string* error) {
  std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  for (;;) {
    const int64_t count = file.Read(buffer.data(), buffer.size(), error);
    if (count < 0) return JsonLinesEnd::ReadFailed;
    if (count == 0) break;
    total += static_cast<uint64_t>(count);
    // Checked before feeding, so the block that crosses the limit is not passed on; lines from
    // earlier blocks have already been taken.
    if (total > maxFileBytes) return JsonLinesEnd::TooLarge;
    if (!splitter.Feed(std::string_view(buffer.data(), static_cast<size_t>(count)))) {
      return JsonLinesEnd::Stopped;
    }
  }
  return splitter.Finish() ? JsonLinesEnd::Read : JsonLinesEnd::Stopped;
}
