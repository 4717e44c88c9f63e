// Reading record files line by line: what a crash, a power loss or a file
// that is not ours leaves in them is passed over with its line number, and
// the records around it are read.
#include "station/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/host_system.h"
#include "record_fixtures.h"

namespace {

// A file in memory that hands its bytes out chunk bytes at a time, as a
// pipe or a slow disk may, and can fail after failAfter bytes.
class MemoryFile : public HostFile {
 public:
  MemoryFile(std::string bytes, size_t chunk, size_t failAfter = SIZE_MAX)
      : m_bytes(std::move(bytes)), m_chunk(chunk), m_failAfter(failAfter) {}

  bool Describe(Kind* kind, uint64_t* size, std::string*) override {
    *kind = Kind::Regular;
    *size = m_bytes.size();
    return true;
  }
  int64_t Read(void* buffer, size_t count, std::string* error) override {
    if (m_at >= m_failAfter) {
      *error = "Input/output error";
      return -1;
    }
    const size_t n = std::min({count, m_chunk, m_bytes.size() - m_at, m_failAfter - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int64_t>(n);
  }
  bool WriteAll(const void*, size_t, std::string*) override { return false; }
  bool Seek(uint64_t, std::string*) override { return false; }
  bool Sync(std::string*) override { return false; }

 private:
  std::string m_bytes;
  size_t m_chunk;
  size_t m_failAfter;
  size_t m_at = 0;
};

struct Read {
  std::vector<std::string> ports;  // of the records, in order
  std::vector<std::pair<uint64_t, SkippedLine>> skipped;
  bool whole = false;
  std::string error;
};

Read ReadAll(const std::string& bytes, size_t chunk, size_t failAfter = SIZE_MAX) {
  MemoryFile file(bytes, chunk, failAfter);
  Read read;
  RecordReaderEvents events;
  events.record = [&read](const AttemptRecord& record) { read.ports.push_back(record.port); };
  events.skipped = [&read](uint64_t line, SkippedLine why) {
    read.skipped.emplace_back(line, why);
  };
  read.whole = ReadRecords(file, events, &read.error);
  return read;
}

std::string Line(const std::string& port) {
  return AttemptRecordLine(SampleRecord(port, AttemptResult::Success));
}

std::string WithoutFeed(std::string line) {
  line.pop_back();
  return line;
}

// line as another JSON writer may space it: blanks around every token
// outside the texts.
std::string Spaced(const std::string& line, const std::string& blank) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\') {
        out.push_back(line[++i]);
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      out.push_back(c);
      inString = true;
    } else if (c == '{' || c == '}' || c == ':' || c == ',') {
      out += blank + c + blank;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

using Skips = std::vector<std::pair<uint64_t, SkippedLine>>;
constexpr SkippedLine kNot = SkippedLine::NotARecord;
constexpr SkippedLine kOther = SkippedLine::NotOurs;
constexpr SkippedLine kLong = SkippedLine::TooLong;
constexpr SkippedLine kTime = SkippedLine::ImpossibleTime;

std::string At(const std::string& port, const std::string& start, const std::string& end,
               AttemptResult result = AttemptResult::Success) {
  return AttemptRecordLine(SampleRecord(port, result, start, end));
}

TEST(RecordReader, PassesOverWhatIsNotAWholeRecordAndReadsTheRest) {
  const std::string a = Line("1-1.1"), b = Line("1-1.2"), c = Line("1-1.3");
  const std::string huge(kMaxRecordLineBytes + 100, 'x');
  const std::string crlf = WithoutFeed(a) + "\r\n" + WithoutFeed(b) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> ports;
    Skips skipped;
  };
  const Case cases[] = {
      {"whole records", a + b + c, {"1-1.1", "1-1.2", "1-1.3"}, {}},
      {"empty file", "", {}, {}},
      {"last line torn", a + b + c.substr(0, 50), {"1-1.1", "1-1.2"}, {{3, kNot}}},
      // A writer stopped before the line feed may not have written every
      // field; the line is not taken on trust.
      {"last line without its feed", a + WithoutFeed(b), {"1-1.1"}, {{2, kNot}}},
      {"garbage in the middle", a + "\x01\x02 not json\n" + b, {"1-1.1", "1-1.2"}, {{2, kNot}}},
      {"torn line followed by the next record",
       a + c.substr(0, 70) + b + c,
       {"1-1.1", "1-1.3"},
       {{2, kNot}}},
      {"a JSON line that is no record",
       a + "{\"event\":\"progress\",\"percent\":5}\n" + b,
       {"1-1.1", "1-1.2"},
       {{2, kOther}}},
      {"blanks around every token",
       Spaced(WithoutFeed(a), " ") + "\n" + Spaced(WithoutFeed(b), "\t") + "\r\n" + c,
       {"1-1.1", "1-1.2", "1-1.3"},
       {}},
      {"zeros left by a power cut", a + std::string(300, '\0'), {"1-1.1"}, {{2, kNot}}},
      // Written on after the power came back: the record after the zeros is whole.
      {"zeros, then the next record",
       a + std::string(300, '\0') + b + c,
       {"1-1.1", "1-1.2", "1-1.3"},
       {{2, kNot}}},
      {"two records run together", WithoutFeed(a) + b, {"1-1.1", "1-1.2"}, {}},
      {"a record, then garbage",
       WithoutFeed(a) + " trailing}\n" + b,
       {"1-1.1", "1-1.2"},
       {{1, kNot}}},
      {"CRLF line ends", crlf, {"1-1.1", "1-1.2"}, {}},
      {"blank lines", "\n" + a + "  \r\n\n" + b, {"1-1.1", "1-1.2"}, {}},
      {"byte-order mark", "\xEF\xBB\xBF" + a, {"1-1.1"}, {}},
      {"line over 1 MiB in the middle", a + huge + "\n" + b, {"1-1.1", "1-1.2"}, {{2, kLong}}},
      {"line over 1 MiB at the end", a + huge, {"1-1.1"}, {{2, kLong}}},
      {"line of exactly 1 MiB",
       a + std::string(kMaxRecordLineBytes, 'y') + "\n" + b,
       {"1-1.1", "1-1.2"},
       {{2, kNot}}},
      // A time no clock gives would move the summary's first start or last end.
      {"impossible times",
       At("1-1.1", "0001-01-01T00:00:00Z", "2026-12-16T08:00:40Z") +
           At("1-1.2", "2027-02-31T08:00:00Z", "2027-03-03T08:00:00Z") +
           At("1-1.3", "2026-12-16T08:00:00Z", "9999-12-31T23:59:59Z") +
           At("1-1.4", "2026-12-16T08:00:00Z", "") + At("1-1.5", "yesterday", "") + a +
           At("1-1.6", "2028-02-29T08:00:00Z", "", AttemptResult::Started),
       {"1-1.1", "1-1.6"},
       {{1, kTime}, {2, kTime}, {3, kTime}, {4, kTime}, {5, kTime}}},
  };
  for (const Case& c : cases) {
    // Lines split across reads anywhere, CR and LF apart included.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 16}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      const Read read = ReadAll(c.bytes, chunk);
      EXPECT_TRUE(read.whole) << read.error;
      EXPECT_EQ(read.ports, c.ports);
      EXPECT_EQ(read.skipped, c.skipped);
    }
  }
}

// Braces and quotes in a text are the text, not the record's end.
TEST(RecordReader, TextsWithBracesAndQuotesSurviveCrlf) {
  AttemptRecord record = SampleRecord("1-1.4", AttemptResult::Failed);
  record.failure = "got \"}\" then {\"start\":1} \\\" and }{";
  record.image = "{odd}.dat";
  record.program = "2.16";
  std::vector<AttemptRecord> read;
  MemoryFile file(WithoutFeed(AttemptRecordLine(record)) + "\r\n", 5);
  RecordReaderEvents events;
  events.record = [&read](const AttemptRecord& r) { read.push_back(r); };
  events.skipped = [](uint64_t, SkippedLine) { ADD_FAILURE() << "nothing to skip"; };
  std::string error;
  ASSERT_TRUE(ReadRecords(file, events, &error));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].program, "2.16");
  EXPECT_EQ(read[0].failure, record.failure);
  EXPECT_EQ(read[0].image, record.image);
  EXPECT_EQ(AttemptRecordLine(read[0]), AttemptRecordLine(record));
}

// A read that fails ends the reading with the reason; what came before it
// has been told, and the line it cut is not taken for a torn record.
TEST(RecordReader, FailedReadEndsWithTheReason) {
  const std::string a = Line("1-1.1"), b = Line("1-1.2");
  const Read read = ReadAll(a + b, 64, a.size() + 10);
  EXPECT_FALSE(read.whole);
  EXPECT_EQ(read.error, "Input/output error");
  EXPECT_EQ(read.ports, std::vector<std::string>{"1-1.1"});
  EXPECT_TRUE(read.skipped.empty());
}

}  // namespace
