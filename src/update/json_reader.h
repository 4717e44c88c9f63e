// Reads the JSON this program takes in (station records, wire traces, a
// child's --json events) with nlohmann/json: any valid JSON with the fields
// asked for is taken, whatever its spacing, key order, line ends or escapes.
// Files of such objects are read a line at a time (JSON Lines), so that
// only one line is held however large the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HostFile;

// The fields of one JSON object; a value that is itself an object or an
// array is known to be there but not read.
class JsonObject {
 public:
  enum class Type { String, Number, Boolean, Null, Nested };
  struct Value {
    Type type = Type::Null;
    std::string text;  // a string unescaped, a number as written, true/false/null
  };

  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  bool Empty() const { return m_fields.empty(); }
  const Value* Find(std::string_view key) const;
  // The value when it is a string.
  std::optional<std::string> String(std::string_view key) const;
  // The value when it is a whole number in int64_t's range.
  std::optional<int64_t> Integer(std::string_view key) const;
  // Every value as its text (a nested one as empty).
  std::map<std::string, std::string> Texts() const;

  // For the reader; a key given twice keeps its last value.
  void Set(std::string key, Value value);

 private:
  // A handful of fields, each line anew: a vector costs the least.
  std::vector<std::pair<std::string, Value>> m_fields;
};

// text as one JSON object with nothing but white space around it (a CR
// included); nullopt when it is not JSON or not an object.
std::optional<JsonObject> ReadJsonObject(std::string_view text);

// The JSON object that text starts with, white space first allowed, and
// *end just past its '}'; what follows is not read. nullopt when text does
// not start with one (*end then where the reading failed, at least 1 past
// the object's start, so that a caller looking for the next one moves on).
std::optional<JsonObject> ReadLeadingJsonObject(std::string_view text, size_t* end);

// A child's --json event: its fields as texts; empty when line is not one
// JSON object.
std::map<std::string, std::string> ParseFlatJson(std::string_view line);

// Splits bytes that come in pieces of any size into lines, holding one line
// at a time: a line longer than maxLineBytes is given as tooLong (its bytes
// counted past, not held).
class JsonLineSplitter {
 public:
  struct Line {
    // Without its LF, a CR before it and a byte-order mark before the first.
    std::string_view text;
    uint64_t number = 0;  // from 1
    bool hasLineFeed = true;
    bool tooLong = false;
  };
  // Returns false to stop the reading.
  using Taker = std::function<bool(const Line& line)>;

  JsonLineSplitter(size_t maxLineBytes, Taker take)
      : m_maxLineBytes(maxLineBytes), m_take(std::move(take)) {}

  // false once the taker stopped.
  bool Feed(std::string_view bytes);
  // The last line when it lacks its line feed; false once the taker stopped.
  bool Finish();

 private:
  bool EndLine(bool hasLineFeed);

  const size_t m_maxLineBytes;
  Taker m_take;
  std::string m_line;
  bool m_tooLong = false;
  uint64_t m_number = 1;
};

// Reads file from where it stands to its end into splitter, and finishes
// it. Stops at maxFileBytes (more is no file of ours).
enum class JsonLinesEnd { Read, Stopped, ReadFailed, TooLarge };
JsonLinesEnd ReadJsonLines(HostFile& file, JsonLineSplitter& splitter, uint64_t maxFileBytes,
                           std::string* error);
