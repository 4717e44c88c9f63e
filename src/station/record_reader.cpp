#include "station/record_reader.h"

#include <string_view>
#include <vector>

#include "device/host_system.h"
#include "station/utc_time.h"
#include "update/json_reader.h"

namespace {

// Only an attempt that has not ended yet lacks its end.
bool HasPossibleTimes(const AttemptRecord& record) {
  if (!ParseIsoUtc(record.start)) return false;
  if (record.end.empty()) return record.result == AttemptResult::Started;
  return ParseIsoUtc(record.end).has_value();
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

class RecordLines {
 public:
  explicit RecordLines(const RecordReaderEvents& events) : m_events(events) {}

  bool Take(const JsonLineSplitter::Line& line) {
    if (line.tooLong) {
      m_events.skipped(line.number, SkippedLine::TooLong);
    } else if (!line.hasLineFeed) {
      // The writer ends every record with its line feed: a last line
      // without one is a write that did not finish, whatever it reads as.
      if (!IsBlank(line.text)) m_events.skipped(line.number, SkippedLine::NotARecord);
    } else {
      bool timesPossible = true;
      size_t taken = 0;
      if (!TakeObjects(line.text, &timesPossible, &taken)) {
        // Said apart from a line of nothing, so that a warning never reads
        // as if a record that was counted had been passed over.
        m_events.skipped(line.number, taken > 0 ? SkippedLine::RestOfLine : WhyNotTaken(line.text));
      } else if (!timesPossible) {
        m_events.skipped(line.number, SkippedLine::ImpossibleTime);
      }
    }
    return true;
  }

 private:
  // A line holds one record, but what a crash leaves can join more on one
  // line: the zeros a file system puts where a record was lost, then the
  // next record; a record that lost its line feed, or was torn, then the
  // next. Each whole object is taken on its own; false when anything else
  // was on the line. A record whose times no clock gives is passed over,
  // *timesPossible false. *taken counts the records taken.
  bool TakeObjects(std::string_view line, bool* timesPossible, size_t* taken) {
    bool whole = true;
    while (!IsBlank(line)) {
      const size_t open = line.find('{');
      if (open == std::string_view::npos || !IsBlank(line.substr(0, open))) whole = false;
      if (open == std::string_view::npos) break;
      line.remove_prefix(open);
      size_t end = 0;
      const std::optional<JsonObject> object = ReadLeadingJsonObject(line, &end);
      if (!object) {
        // Torn: the next record may begin inside what was read, at its
        // last brace; else the search goes on where the reading stopped.
        whole = false;
        const size_t next = line.substr(1, end - 1).rfind('{');
        line.remove_prefix(next == std::string_view::npos ? end : next + 1);
        continue;
      }
      const std::optional<AttemptRecord> record = AttemptRecordFrom(*object);
      if (record && !HasPossibleTimes(*record)) {
        *timesPossible = false;
      } else if (record) {
        m_events.record(*record);
        ++*taken;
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
    const std::optional<JsonObject> object = ReadJsonObject(line);
    return object && !object->Empty() ? SkippedLine::NotOurs : SkippedLine::NotARecord;
  }

  const RecordReaderEvents& m_events;
};

}  // namespace

bool ReadRecords(HostFile& file, const RecordReaderEvents& events, std::string* error) {
  RecordLines lines(events);
  JsonLineSplitter splitter(kMaxRecordLineBytes, [&lines](const JsonLineSplitter::Line& line) {
    return lines.Take(line);
  });
  return ReadJsonLines(file, splitter, UINT64_MAX, error) == JsonLinesEnd::Read;
}
