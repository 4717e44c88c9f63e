#include "station/records_csv.h"

#include <map>
#include <string_view>

#include "update/json_reader.h"

namespace {

// The record's field names in the file's order, then those it gained
// later, so that a sheet made for the earlier columns finds each in its
// place; a test holds the two alike.
constexpr const char* kColumns[] = {"start",    "end",          "station",         "port",
                                    "serial",   "product",      "version_before",  "version_after",
                                    "image",    "image_sha256", "blocks_compared", "blocks_written",
                                    "result",   "failure",      "seconds",         "program",
                                    "signature"};

bool IsNumberColumn(std::string_view column) {
  return column == "blocks_compared" || column == "blocks_written" || column == "seconds";
}

// Length of the well-formed UTF-8 character at the start of text, 0 when
// it does not start with one.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A file name need not be UTF-8; a spreadsheet told the file is UTF-8
// would show such a byte as a replacement mark, or refuse the file. The
// byte becomes the Latin-1 character it would be, as the record's JSON
// writes it (\u0080..\u00ff).
std::string AsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : Utf8Length(text.substr(i));
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

// A spreadsheet takes a cell that starts with = + - @ (or a tab or CR,
// which some strip first) for a formula, and a formula can fetch a link or
// start a program when the file is opened. The image's name, the
// controller's serial and versions and the failure texts come from outside
// this program, so such a text gets a leading apostrophe, which spreadsheets
// show as "text, not formula". Readers that are not spreadsheets see the
// apostrophe; the record file keeps the text as it was. Numbers are ours and
// never negative, so they are left alone and stay numbers.
bool LooksLikeFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Row(const std::map<std::string, std::string>& values) {
  std::string row;
  for (const char* column : kColumns) {
    if (column != kColumns[0]) row.push_back(',');
    const auto it = values.find(column);
    std::string text = it == values.end() ? std::string() : AsUtf8(it->second);
    if (!IsNumberColumn(column) && LooksLikeFormula(text)) text = "'" + text;
    row.append(CsvField(text));
  }
  row.append("\r\n");
  return row;
}

}  // namespace

std::string RecordsCsvHeader() {
  std::string row;
  for (const char* column : kColumns) {
    if (!row.empty()) row.push_back(',');
    row.append(column);
  }
  return row + "\r\n";
}

std::string RecordCsvRow(const AttemptRecord& record) {
  // The texts the file itself holds, so that the two never differ in form.
  return Row(ParseFlatJson(AttemptRecordLine(record)));
}
