#include "station/record_reader.h"

#include <string_view>
#include <vector>

#include "device/host_system.h"
#include "station/utc_time.h"
#include "update/flat_json.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;

// Only an attempt that has not ended yet lacks its end.
bool HasPossibleTimes(const AttemptRecord& record) {
  if (!ParseIsoUtc(record.start)) return false;
  if (record.end.empty()) return record.result == AttemptResult::Started;
  return ParseIsoUtc(record.end).has_value();
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Past the '}' that closes the flat object text starts with, or npos when
// it is not closed. A brace inside a string is text, not the end.
size_t ObjectEnd(std::string_view text) {
  bool inString = false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '}') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

class LineSplitter {
 public:
  explicit LineSplitter(const RecordReaderEvents& events) : m_events(events) {}

  void Feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t feed = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, feed);
      if (!m_tooLong) {
        if (m_line.size() + piece.size() > kMaxRecordLineBytes) {
          m_tooLong = true;
          // Give the memory back: the rest of this line is only counted past.
          std::string().swap(m_line);
        } else {
          m_line.append(piece);
        }
      }
      if (feed == std::string_view::npos) return;
      EndLine();
      bytes.remove_prefix(feed + 1);
    }
  }

  // The writer ends every record with its line feed: a last line without
  // one is a write that did not finish, whatever it reads as.
  void Finish() {
    if (m_tooLong) {
      m_events.skipped(m_lineNumber, SkippedLine::TooLong);
    } else if (!IsBlank(m_line)) {
      m_events.skipped(m_lineNumber, SkippedLine::NotARecord);
    }
  }

 private:
  void EndLine() {
    if (m_tooLong) {
      m_events.skipped(m_lineNumber, SkippedLine::TooLong);
    } else {
      std::string_view line = m_line;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A file opened and saved again by an editor may have gained one.
      if (m_lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      bool timesPossible = true;
      if (!TakeObjects(line, &timesPossible)) {
        m_events.skipped(m_lineNumber, WhyNotTaken(line));
      } else if (!timesPossible) {
        m_events.skipped(m_lineNumber, SkippedLine::ImpossibleTime);
      }
    }
    m_line.clear();
    m_tooLong = false;
    ++m_lineNumber;
  }

  // A line holds one record, but what a crash leaves can join more on one
  // line: the zeros a file system puts where a record was lost, then the
  // next record; a record that lost its line feed, then the next. Each
  // object is taken on its own; false when anything else was on the line.
  // A record whose times no clock gives is passed over, *timesPossible false.
  bool TakeObjects(std::string_view line, bool* timesPossible) {
    bool whole = true;
    while (!IsBlank(line)) {
      const size_t open = line.find('{');
      if (open == std::string_view::npos || !IsBlank(line.substr(0, open))) whole = false;
      if (open == std::string_view::npos) break;
      line.remove_prefix(open);
      const size_t end = ObjectEnd(line);
      if (end == std::string_view::npos) return false;
      const std::optional<AttemptRecord> record = ParseAttemptRecord(line.substr(0, end));
      if (record && !HasPossibleTimes(*record)) {
        *timesPossible = false;
      } else if (record) {
        m_events.record(*record);
      } else {
        whole = false;
      }
      line.remove_prefix(end);
    }
    return whole;
  }

  // A line that is one whole object of other fields was written whole by
  // someone else; anything else may be what a crash left.
  static SkippedLine WhyNotTaken(std::string_view line) {
    const size_t open = line.find_first_not_of(" \t\r");
    if (open == std::string_view::npos || line[open] != '{') return SkippedLine::NotARecord;
    line.remove_prefix(open);
    const size_t end = ObjectEnd(line);
    if (end == std::string_view::npos || !IsBlank(line.substr(end)) ||
        ParseFlatJson(line.substr(0, end)).empty()) {
      return SkippedLine::NotARecord;
    }
    return SkippedLine::NotOurs;
  }

  const RecordReaderEvents& m_events;
  std::string m_line;
  bool m_tooLong = false;
  uint64_t m_lineNumber = 1;
};

}  // namespace

bool ReadRecords(HostFile& file, const RecordReaderEvents& events, std::string* error) {
  LineSplitter lines(events);
  std::vector<char> buffer(kReadSize);
  for (;;) {
    const int64_t count = file.Read(buffer.data(), buffer.size(), error);
    if (count < 0) return false;
    if (count == 0) break;
    lines.Feed(std::string_view(buffer.data(), static_cast<size_t>(count)));
  }
  lines.Finish();
  return true;
}
