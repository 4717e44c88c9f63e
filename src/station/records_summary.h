// What a pile of record files adds up to: attempts per result, per port
// and per version, the time they span and the rate of updates. Counters
// only, so that files of any size can be summarised.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "station/attempt_record.h"

struct PortTally {
  int64_t attempts = 0;
  int64_t successes = 0;
};

struct RecordsSummary {
  void Add(const AttemptRecord& record);

  // Every attempt, the interrupted ones too.
  int64_t Attempts() const;
  int64_t Count(AttemptResult result) const { return byResult[static_cast<size_t>(result)]; }
  // The controllers that left holding the image: updated, or found to
  // hold it already.
  int64_t Updates() const;
  // Updates per hour from the first start to the last end; nullopt when
  // that span is not a positive time (no records, or all in one second).
  std::optional<double> UpdatesPerHour() const;
  // Hours from the first start to the last end; 0 without both.
  double SpanHours() const;
  // Attempts whose start was read and whose end was not: cut off by a
  // station killed or a power loss, so never a success. Counted at their
  // port and version before as well, until their end turns up.
  int64_t Interrupted() const { return interrupted; }

  std::array<int64_t, 6> byResult{};  // indexed by AttemptResult; never "started"
  std::map<std::string, PortTally> ports;
  // Attempts per version_after; a record without one is not counted here.
  std::map<std::string, int64_t> versionsAfter;
  // Attempts per version_before; "" for the controllers that did not tell.
  std::map<std::string, int64_t> versionsBefore;
  // Of the times that read as ISO 8601 UTC; a record whose time does not
  // is counted everywhere else.
  std::optional<std::chrono::system_clock::time_point> firstStart;
  std::optional<std::chrono::system_clock::time_point> lastEnd;

  // Filled by the reader of the files.
  int64_t files = 0;
  int64_t skippedLines = 0;

 private:
  int64_t interrupted = 0;
  // The attempts started and not yet seen ended, with the version before
  // each was counted under. A start comes before its end in its file, but
  // one over midnight ends in the next day's file, which may be read
  // first: only such ends are kept until their start turns up, so that
  // old files without start lines are still counted by counters alone.
  std::map<std::string, std::vector<std::string>> openStarts;
  std::set<std::string> endsBeforeStarts;
};

// The summary as one JSON object on one line, with its line feed:
// {"event":"records","files":..,"attempts":..,"skipped_lines":..,
//  "results":{"success":..,...},"ports":{"1-1.3":{"attempts":..,"successes":..}},
//  "versions_after":{"V1.6":..},"versions_before":{"v1.9":..,"":..},
//  "first_start":"..."|null,"last_end":"..."|null,"hours":..,
//  "updates":..,"updates_per_hour":..|null,"interrupted":..}
std::string RecordsSummaryJson(const RecordsSummary& summary);
