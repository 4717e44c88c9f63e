// Reads a record file line by line, holding one line at a time however
// large the file. A line that is not a whole record (cut short by a crash
// or a power loss, or not ours) is passed over and told, and the reading
// goes on: the records around it are still good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "station/attempt_record.h"

class HostFile;

// A record is well under a kilobyte; a line longer than this is no record
// (a file that is not ours, a run of bytes from a damaged disk) and is
// passed over rather than held.
constexpr size_t kMaxRecordLineBytes = size_t{1} << 20;

enum class SkippedLine {
  NotARecord,      // does not read as a record, or is the last line and lacks its line feed
  NotOurs,         // one whole JSON object, but no station record
  TooLong,         // longer than kMaxRecordLineBytes
  ImpossibleTime,  // a start or end no clock gives (31 February, year 1)
};

struct RecordReaderEvents {
  std::function<void(const AttemptRecord& record)> record;
  // lineNumber counts from 1.
  std::function<void(uint64_t lineNumber, SkippedLine why)> skipped;
};

// Reads file from where it stands to its end and tells each record and
// each line passed over, in the file's order. Blank lines are passed over
// silently; a line may end in CRLF; a byte-order mark before the first line
// is ignored. Records run together on one line are each taken, and a line
// that also holds something else is told as passed over, and so is a record
// whose start or end is no real time. Returns false with the reason in *error
// when a read fails; what came before it has been told.
bool ReadRecords(HostFile& file, const RecordReaderEvents& events, std::string* error);
