// What a day of records adds up to, and the summary's JSON.
#include "station/records_summary.h"

#include <gtest/gtest.h>

#include "cli/strict_json.h"
#include "record_fixtures.h"
#include "station/utc_time.h"

namespace {

using R = AttemptResult;

// The first four fields go to SampleRecord in this order, and the rows are brace-initialised by
// position, so a change of field order must be carried into every table below.
struct Row {
  const char* port;
  R result;
  const char* start;
  const char* end;
  const char* versionBefore;
};

// Feeds the rows to Add one by one in the order given, without sorting, so a test's row order is
// the order the summary sees. versionBefore is set after SampleRecord returns, so the row's value
// replaces whatever the fixture put there, even when it is empty.
RecordsSummary Summarise(const std::vector<Row>& rows) {
  RecordsSummary summary;
  for (const Row& row : rows) {
    AttemptRecord record = SampleRecord(row.port, row.result, row.start, row.end);
    record.versionBefore = row.versionBefore;
    summary.Add(record);
  }
  return summary;
}

// Not in the order of time: a file merged from two stations, or several
// files given in any order.
const std::vector<Row> kDay = {
    {"1-1.2", R::Success, "2026-12-16T09:00:00Z", "2026-12-16T09:01:00Z", "v1.9"},
    {"1-1.1", R::Failed, "2026-12-16T08:30:00Z", "2026-12-16T08:31:00Z", "v1.9"},
    {"1-1.1", R::Success, "2026-12-16T08:32:00Z", "2026-12-16T08:33:00Z", "v1.9"},
    {"1-1.3", R::AlreadyCurrent, "2026-12-16T10:00:00Z", "2026-12-16T10:00:10Z", "V1.6"},
    {"1-1.3", R::Refused, "2026-12-16T10:05:00Z", "2026-12-16T10:05:01Z", ""},
    {"1-1.2", R::Stopped, "2026-12-16T10:20:00Z", "2026-12-16T10:30:00Z", "v1.8"},
    {"1-1.2", R::Success, "2026-12-16T10:10:00Z", "2026-12-16T10:11:00Z", "v1.8"},
};

TEST(RecordsSummary, CountsPerResultPortAndVersion) {
  const RecordsSummary s = Summarise(kDay);
  EXPECT_EQ(s.Attempts(), 7);
  EXPECT_EQ(s.Count(R::Success), 3);
  EXPECT_EQ(s.Count(R::Failed), 1);
  EXPECT_EQ(s.Count(R::AlreadyCurrent), 1);
  EXPECT_EQ(s.Count(R::Refused), 1);
  EXPECT_EQ(s.Count(R::Stopped), 1);

  ASSERT_EQ(s.ports.size(), 3u);
  EXPECT_EQ(s.ports.at("1-1.1").attempts, 2);
  EXPECT_EQ(s.ports.at("1-1.1").successes, 1);
  // Port 1-1.2 has two successes and one stopped attempt: 3 attempts, 2 successes.
  EXPECT_EQ(s.ports.at("1-1.2").attempts, 3);
  EXPECT_EQ(s.ports.at("1-1.2").successes, 2);
  EXPECT_EQ(s.ports.at("1-1.3").attempts, 2);
  EXPECT_EQ(s.ports.at("1-1.3").successes, 0) << "already current is no success of the port";

  // The fixture names V1.6 after a success or an already current only.
  EXPECT_EQ(s.versionsAfter, (std::map<std::string, int64_t>{{"V1.6", 4}}));
  // An empty version is a key of its own (the refused row) and is not dropped, so the counts add
  // up to all attempts: 1 + 1 + 2 + 3 = 7.
  EXPECT_EQ(s.versionsBefore,
            (std::map<std::string, int64_t>{{"", 1}, {"V1.6", 1}, {"v1.8", 2}, {"v1.9", 3}}));
}

TEST(RecordsSummary, SpanIsEarliestStartToLatestEndAndRateCountsUpdates) {
  const RecordsSummary s = Summarise(kDay);
  // Both times are optional and are dereferenced below, so the test must end here if either is
  // unset.
  ASSERT_TRUE(s.firstStart && s.lastEnd);
  EXPECT_EQ(IsoUtc(*s.firstStart), "2026-12-16T08:30:00Z");
  // The latest end belongs to the sixth row. The last row ends at 10:11, so taking the end of the
  // last record added would give the wrong span.
  EXPECT_EQ(IsoUtc(*s.lastEnd), "2026-12-16T10:30:00Z");
  EXPECT_DOUBLE_EQ(s.SpanHours(), 2.0);
  EXPECT_EQ(s.Updates(), 4);  // 3 successes, 1 already current
  ASSERT_TRUE(s.UpdatesPerHour());
  // 4 updates over the 2 hours from 08:30 to 10:30.
  EXPECT_DOUBLE_EQ(*s.UpdatesPerHour(), 2.0);
}

TEST(RecordsSummary, NoRateWithoutTimeBetweenFirstStartAndLastEnd) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  // Times are written in whole seconds, so an attempt can start and end at the same one. In the
  // last case neither time can be read: one is a word, the other has hour 25.
  const Case cases[] = {
      {"no records", {}},
      {"one second", {{"1", R::Success, "2026-12-16T09:00:00Z", "2026-12-16T09:00:00Z", ""}}},
      {"end before start", {{"1", R::Success, "2026-12-16T09:00:00Z", "2026-12-16T08:00:00Z", ""}}},
      {"times that do not read", {{"1", R::Success, "yesterday", "2026-12-16T25:00:00Z", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordsSummary s = Summarise(c.rows);
    // An end one hour before the start gives 0, not -1, and a span of 0 yields no rate instead of
    // a division by zero.
    EXPECT_EQ(s.SpanHours(), 0.0);
    EXPECT_FALSE(s.UpdatesPerHour());
    EXPECT_EQ(s.Attempts(), static_cast<int64_t>(c.rows.size())) << "counted all the same";
  }
}

// An attempt writes a line as it starts and another as it ends; a start
// without its end is an update cut off (the station killed, the power
// lost): interrupted, never a success. Files may come in any order.
TEST(RecordsSummary, AStartWithoutItsEndIsInterrupted) {
  // Builds the line written at a start: no end, and the version and failure text cleared so that
  // nothing from the fixture remains in them.
  const auto started = [](const char* port, const char* start) {
    AttemptRecord record = SampleRecord(port, R::Started, start, "");
    record.versionBefore.clear();
    record.failure.clear();
    return record;
  };
  struct Case {
    const char* name;
    std::vector<AttemptRecord> lines;
    int64_t interrupted;
    int64_t successes;
    // A start and its end are one attempt, so the first case has two lines but counts 1.
    int64_t portAttempts;  // of port 1-1
  };
  // Lines pair up by port and start time, and they must be counted, not just matched: in the third
  // case two equal starts and one end leave 1 interrupted out of 2 attempts. The last case gives
  // the end before its start, so a start may also be settled by an end already seen.
  const Case cases[] = {
      {"ended",
       {started("1-1", "2026-12-16T08:00:00Z"),
        SampleRecord("1-1", R::Success, "2026-12-16T08:00:00Z", "2026-12-16T08:00:40Z")},
       0,
       1,
       1},
      {"cut off",
       {started("1-1", "2026-12-16T08:00:00Z"),
        SampleRecord("1-2", R::Failed, "2026-12-16T08:00:00Z", "2026-12-16T08:00:40Z")},
       1,
       0,
       1},
      {"two in one second at one port, one ended",
       {started("1-1", "2026-12-16T08:00:00Z"),
        SampleRecord("1-1", R::Failed, "2026-12-16T08:00:00Z", "2026-12-16T08:00:00Z"),
        started("1-1", "2026-12-16T08:00:00Z")},
       1,
       0,
       2},
      {"over midnight, the later day's file read first",
       {SampleRecord("1-1", R::Success, "2026-12-16T23:59:50Z", "2026-12-17T00:00:30Z"),
        started("1-1", "2026-12-16T23:59:50Z")},
       0,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordsSummary s;
    for (const AttemptRecord& line : c.lines) s.Add(line);
    EXPECT_EQ(s.Interrupted(), c.interrupted);
    EXPECT_EQ(s.Count(R::Success), c.successes);
    // No case holds an already current result, so updates and successes are equal here.
    EXPECT_EQ(s.Updates(), c.successes);
    EXPECT_EQ(s.ports.at("1-1").attempts, c.portAttempts);
    EXPECT_EQ(s.ports.at("1-1").successes, c.successes);
    // Port 1-2 occurs only in the cut off case, with a single attempt: 1 + 1 = 2 in total.
    EXPECT_EQ(s.Attempts(), c.portAttempts + s.ports.count("1-2"));
    // A start line carries an empty version, which may be counted only if no end turns up; a
    // paired start must not leave an empty key behind.
    EXPECT_EQ(s.versionsBefore.count(""), c.interrupted > 0 ? 1u : 0u)
        << "the version of an update cut off is not known";
    const std::string json = RecordsSummaryJson(s);
    EXPECT_TRUE(IsStrictJson(json)) << json;
    EXPECT_NE(json.find("\"interrupted\":" + std::to_string(c.interrupted)), std::string::npos)
        << json;
  }
}

TEST(RecordsSummary, JsonIsStrictAndCarriesTheNumbers) {
  std::vector<Row> rows = kDay;
  // Names from the file with what JSON must escape.
  rows.push_back(
      {"port \"7\"\\\n\x01", R::Failed, "2026-12-16T10:40:00Z", "2026-12-16T10:41:00Z", "v\xe9"});
  RecordsSummary s = Summarise(rows);
  // Add sees only records, so the numbers of files and skipped lines are set from outside.
  s.files = 2;
  s.skippedLines = 1;
  const std::string json = RecordsSummaryJson(s);
  // back() on an empty string is undefined, hence the assertion first.
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), '\n');
  // The added port name contains a newline, so this holds only if that newline is escaped in the
  // output.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
  EXPECT_TRUE(IsStrictJson(json)) << json;
  // The added failed row raises attempts from 7 to 8, failed from 1 to 2 and the last end to
  // 10:41, while updates stay at 4. The parts are matched as text, so key order and spacing within
  // each one matter too.
  for (const char* part :
       {"\"files\":2", "\"attempts\":8", "\"skipped_lines\":1",
        "\"results\":{\"success\":3,\"failed\":2,\"already "
        "current\":1,\"refused\":1,\"stopped\":1}",
        "\"1-1.2\":{\"attempts\":3,\"successes\":2}", "\"versions_after\":{\"V1.6\":4}",
        "\"first_start\":\"2026-12-16T08:30:00Z\"", "\"last_end\":\"2026-12-16T10:41:00Z\"",
        "\"updates\":4"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }

  // With no records the keys are still present: the times and the rate are null, and ports is an
  // empty object.
  const std::string empty = RecordsSummaryJson(RecordsSummary());
  EXPECT_TRUE(IsStrictJson(empty)) << empty;
  for (const char* part :
       {"\"first_start\":null", "\"last_end\":null", "\"updates_per_hour\":null", "\"ports\":{}"}) {
    EXPECT_NE(empty.find(part), std::string::npos) << part << "\n" << empty;
  }
}

}  // namespace
