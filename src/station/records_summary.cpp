/*
 * Folds station records, one at a time, into counters and writes the totals as one line of JSON.
 * Add pairs an attempt's start line with its end line: a start alone counts as interrupted, and
 * its end, once read, takes that count back and adds the real result. The totals, the span and the
 * rate are worked out from the counters at each call, so RecordsSummaryJson is meant to run after
 * the last Add.
 */
#include "station/records_summary.h"

#include <charconv>

#include "station/utc_time.h"
#include "update/json_line.h"

namespace {

// Sets the order of "results" in the JSON. Started is left out, since such attempts are told under
// "interrupted".
constexpr AttemptResult kResults[] = {AttemptResult::Success, AttemptResult::Failed,
                                      AttemptResult::AlreadyCurrent, AttemptResult::Refused,
                                      AttemptResult::Stopped};

// Not printf: the user's locale may write the point as a comma.
std::string Decimal(double value, int digits) {
  // With 2 digits, 12.3456 becomes "12.35". A value that does not fit the 64 characters makes
  // to_chars report an error, and "0" stands in for it.
  char text[64];
  const auto [end, problem] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (problem != std::errc()) return "0";
  return std::string(text, end);
}

// Built up in place: mingw's GCC 12 takes "\"" + temporary for an
// overlapping copy (-Wrestrict) and fails the build.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += JsonEscape(text);
  quoted += '"';
  return quoted;
}

std::string TimeOrNull(const std::optional<std::chrono::system_clock::time_point>& time) {
  return time ? Quoted(IsoUtc(*time)) : "null";
}

std::string CountsObject(const std::map<std::string, int64_t>& counts) {
  std::string text = "{";
  for (const auto& [name, count] : counts) {
    if (text.size() > 1) text += ",";
    text += Quoted(name) + ":" + std::to_string(count);
  }
  return text + "}";
}

// The lines of one attempt share its station, port and start.
std::string AttemptKey(const AttemptRecord& record) {
  return record.station + '\n' + record.port + '\n' + record.start;
}

// Drops the name when its count reaches zero, so that the JSON lists no version with a count of 0.
void Uncount(std::map<std::string, int64_t>* counts, const std::string& name) {
  const auto found = counts->find(name);
  if (found != counts->end() && --found->second <= 0) counts->erase(found);
}

}  // namespace

void RecordsSummary::Add(const AttemptRecord& record) {
  const std::string key = AttemptKey(record);
  if (record.result == AttemptResult::Started) {
    // Erasing the key here means one early end cancels one start, no more.
    if (endsBeforeStarts.erase(key) > 0) return;  // counted with its end
    openStarts[key].push_back(record.versionBefore);
    ++interrupted;
    ++ports[record.port].attempts;
    ++versionsBefore[record.versionBefore];
    if (const auto start = ParseIsoUtc(record.start)) {
      if (!firstStart || *start < *firstStart) firstStart = start;
    }
    return;
  }
  const auto open = openStarts.find(key);
  if (open != openStarts.end()) {
    // The start was counted as cut off; its end says how it went.
    --interrupted;
    --ports[record.port].attempts;
    // Uncounts the version the start was filed under, not the end's. The station writes its start
    // line before the version is known, so typically "" goes down here and "v1.9" goes up below.
    Uncount(&versionsBefore, open->second.back());
    open->second.pop_back();
    if (open->second.empty()) openStarts.erase(open);
  } else if (record.start.substr(0, 10) != record.end.substr(0, 10)) {
    // The first ten characters are the date: a start at 2026-12-16T23:58:00Z with an end at
    // 2026-12-17T00:03:00Z is kept. An end on the same day is not, as its start would have come
    // earlier in the same file.
    endsBeforeStarts.insert(key);
  }
  ++byResult[static_cast<size_t>(record.result)];
  PortTally& port = ports[record.port];
  ++port.attempts;
  if (record.result == AttemptResult::Success) ++port.successes;
  if (!record.versionAfter.empty()) ++versionsAfter[record.versionAfter];
  ++versionsBefore[record.versionBefore];
  if (const auto start = ParseIsoUtc(record.start)) {
    if (!firstStart || *start < *firstStart) firstStart = start;
  }
  if (const auto end = ParseIsoUtc(record.end)) {
    if (!lastEnd || *end > *lastEnd) lastEnd = end;
  }
}

int64_t RecordsSummary::Attempts() const {
  int64_t total = interrupted;
  for (const int64_t count : byResult) total += count;
  return total;
}

int64_t RecordsSummary::Updates() const {
  return Count(AttemptResult::Success) + Count(AttemptResult::AlreadyCurrent);
}

double RecordsSummary::SpanHours() const {
  // Returning 0 for equal or reversed times also keeps UpdatesPerHour from dividing by zero.
  if (!firstStart || !lastEnd || *lastEnd <= *firstStart) return 0;
  return std::chrono::duration<double, std::ratio<3600>>(*lastEnd - *firstStart).count();
}

std::optional<double> RecordsSummary::UpdatesPerHour() const {
  const double hours = SpanHours();
  if (hours <= 0) return std::nullopt;
  // 30 updates over 1.5 hours give 20.
  return static_cast<double>(Updates()) / hours;
}

std::string RecordsSummaryJson(const RecordsSummary& summary) {
  std::string text = "{\"event\":\"records\"";
  text += ",\"files\":" + std::to_string(summary.files);
  text += ",\"attempts\":" + std::to_string(summary.Attempts());
  text += ",\"skipped_lines\":" + std::to_string(summary.skippedLines);
  text += ",\"results\":{";
  for (const AttemptResult result : kResults) {
    if (result != kResults[0]) text += ",";
    text += Quoted(AttemptResultName(result)) + ":" + std::to_string(summary.Count(result));
  }
  text += "},\"ports\":{";
  bool first = true;
  for (const auto& [port, tally] : summary.ports) {
    if (!first) text += ",";
    first = false;
    text += Quoted(port) + ":{\"attempts\":" + std::to_string(tally.attempts) +
            ",\"successes\":" + std::to_string(tally.successes) + "}";
  }
  text += "},\"versions_after\":" + CountsObject(summary.versionsAfter);
  text += ",\"versions_before\":" + CountsObject(summary.versionsBefore);
  text += ",\"first_start\":" + TimeOrNull(summary.firstStart);
  text += ",\"last_end\":" + TimeOrNull(summary.lastEnd);
  text += ",\"hours\":" + Decimal(summary.SpanHours(), 3);
  text += ",\"updates\":" + std::to_string(summary.Updates());
  const std::optional<double> rate = summary.UpdatesPerHour();
  text += ",\"updates_per_hour\":" + (rate ? Decimal(*rate, 2) : std::string("null"));
  text += ",\"interrupted\":" + std::to_string(summary.Interrupted());
  return text + "}\n";
}
