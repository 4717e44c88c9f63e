// Records as CSV, read back by an RFC 4180 reader of the test's own.
#include "station/records_csv.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "record_fixtures.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180 strictly: rows end in CRLF, a quoted field may hold anything
// with its quotes doubled, an unquoted one no quote, CR or LF. Fails the
// test at the first departure.
Rows ParseCsv(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  size_t i = 0;
  // Each pass reads one field and the separator behind it: a comma keeps the row open, CRLF closes
  // it. So a,,b and CRLF give one row of three fields, the middle one empty.
  while (i < text.size()) {
    std::string field;
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          ADD_FAILURE() << "quoted field without its end";
          return rows;
        }
        if (text[i] == '"') {
          // Two quotes stand for one: the first is stored, this ++i moves to the second and the
          // loop's own ++i moves past it. "a""b" reads as a"b; a quote with no second one closes
          // the field.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i]);
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') ADD_FAILURE() << "quote inside an unquoted field at " << i;
        field.push_back(text[i++]);
      }
    }
    row.push_back(field);
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    // At the end of the text i equals size(), which compare allows; the empty rest differs from
    // CRLF, so a last row without its line end fails here too.
    if (text.compare(i, 2, "\r\n") != 0) {
      ADD_FAILURE() << "row does not end in CRLF at " << i;
      return rows;
    }
    i += 2;
    rows.push_back(row);
    row.clear();
  }
  return rows;
}

// Takes the sequence length from the lead byte, then wants the top bits 10 in each byte after it.
// C3 A9 passes as two bytes; a bare E9 before ".dat" asks for three, and the dot is no
// continuation byte.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80                ? 1
                          : c >= 0xC2 && c < 0xE0 ? 2
                          : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4
                                                  : 0;
    // Length 0 marks a byte that cannot lead a sequence; the second test catches one cut off by
    // the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The header follows the file's own field names, in its order; a field
// the record gained later comes last, so that a sheet made for the older
// columns finds each where it was.
TEST(RecordsCsv, HeaderIsTheRecordsFieldNamesInTheFilesOrderLaterOnesLast) {
  AttemptRecord record = SampleRecord("1-1.1", AttemptResult::Success);
  record.signature = "Korvex Maker";
  const std::string line = AttemptRecordLine(record);
  std::vector<std::string> keys;
  const std::regex key("\"([a-z0-9_]+)\":");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1] != "signature") keys.push_back((*it)[1]);
  }
  keys.push_back("signature");
  const Rows header = ParseCsv(RecordsCsvHeader());
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0], keys);
}

// The signer, "unsigned", or nothing where the record has no such field
// (no trusted key was installed).
TEST(RecordsCsv, TheSignatureColumnIsTheRecordsField) {
  std::string csv = RecordsCsvHeader();
  for (const char* signature : {"Korvex Maker", "unsigned", "", "=cmd"}) {
    AttemptRecord record = SampleRecord("1-1.1", AttemptResult::Success);
    record.signature = signature;
    csv += RecordCsvRow(record);
  }
  const Rows rows = ParseCsv(csv);
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_EQ(rows[0].back(), "signature");
  const char* expected[] = {"Korvex Maker", "unsigned", "", "'=cmd"};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(rows[i + 1].size(), rows[0].size());
    EXPECT_EQ(rows[i + 1].back(), expected[i]);
  }
}

// All cases go into one text after a single header, so a field quoted wrongly would also upset the
// rows behind it.
TEST(RecordsCsv, FieldsReadBackAsTheyWere) {
  struct Case {
    const char* name;
    std::string failure;
    std::string image;
    std::string expectedFailure;  // as a spreadsheet should show it
    std::string expectedImage;
  };
  const Case cases[] = {
      {"comma", "erase failed, block 3", "a,b.dat", "erase failed, block 3", "a,b.dat"},
      {"quotes", "said \"no\"", "\"q\".dat", "said \"no\"", "\"q\".dat"},
      {"line feed and CRLF", "one\ntwo\r\nthree", "x.dat", "one\ntwo\r\nthree", "x.dat"},
      {"lone CR", "one\rtwo", "x.dat", "one\rtwo", "x.dat"},
      {"non-ASCII", "写入失败 – bloc écrit", "固件.dat", "写入失败 – bloc écrit", "固件.dat"},
      // A name from a Latin-1 system: its byte as the Latin-1 character.
      {"not UTF-8", "ok", "fw-\xe9.dat", "ok", "fw-é.dat"},
      // Texts from outside that a spreadsheet would run as formulas.
      {"formula =", "=HYPERLINK(\"http://x\")", "=cmd|' /c calc'!A0", "'=HYPERLINK(\"http://x\")",
       "'=cmd|' /c calc'!A0"},
      {"formula + - @", "+1", "-2.dat", "'+1", "'-2.dat"},
      {"formula @ and tab", "@SUM(A1)", "\tx.dat", "'@SUM(A1)", "'\tx.dat"},
      {"sign later in the text", "a=b, c-d", "fw+1.dat", "a=b, c-d", "fw+1.dat"},
  };
  std::string csv = RecordsCsvHeader();
  for (const Case& c : cases) {
    AttemptRecord record = SampleRecord("1-1.1", AttemptResult::Failed);
    record.failure = c.failure;
    record.image = c.image;
    csv += RecordCsvRow(record);
  }
  EXPECT_TRUE(IsUtf8(csv));
  const Rows rows = ParseCsv(csv);
  // Line breaks inside quoted fields must not add rows: there is one for the header and one per
  // case. The rows are indexed below, hence the assert.
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  const std::vector<std::string>& header = rows[0];
  // Looks columns up by name, so this test does not depend on their order. The name must be in the
  // header: a miss gives the index past the last field.
  const auto column = [&header](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<std::string>& row = rows[i + 1];
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[column("failure")], c.expectedFailure);
    EXPECT_EQ(row[column("image")], c.expectedImage);
    EXPECT_EQ(row[column("result")], "failed");
    EXPECT_EQ(row[column("port")], "1-1.1");
    // The fixture sets just the product id, 0x3025; the vendor half is added when the row is
    // written.
    EXPECT_EQ(row[column("product")], "2dc8:3025");
    EXPECT_EQ(row[column("blocks_compared")], "20");
    EXPECT_EQ(row[column("seconds")], "40.0");
  }
}

}  // namespace
