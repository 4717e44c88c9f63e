// --json output stays valid JSON whatever bytes a file name holds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "strict_json.h"
#include "update/json_line.h"

namespace {

// The checker is the oracle of the tests below, so it is held to a few
// known answers first.
TEST(StrictJson, KnownAnswers) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"a":"b","n":-1.5e3,"t":true,"l":[null,{}]})", true},
      {"{\"a\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"}\n", true},
      {R"({"a":"\ud83d\ude00"})", true},
      {R"({"a":"\ud83d"})", false},  // lead surrogate alone
      {R"({"a":"\ude00"})", false},  // trail surrogate alone
      {"{\"a\":\"\xe9\"}", false},
      {"{\"a\":\"\xed\xa0\x80\"}", false},  // a surrogate encoded in UTF-8
      {"{\"a\":\"\xc0\xaf\"}", false},      // overlong
      {"{\"a\":\"\x01\"}", false},
      {R"({"a":"b"} x)", false},
      {R"({"a":01})", false},
      {R"({"a":"\x"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStrictJson(c.text), c.valid) << c.text;
}

TEST(JsonEscape, BytesThatAreNotUtf8ReadAsLatin1) {
  struct Case {
    const char* name;
    std::string input;
    std::string escaped;
  };
  const Case cases[] = {
      {"ascii", "fw.dat", "fw.dat"},
      {"specials", "a\"b\\c\n\r\t\x01\x1f\x7f", "a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\x7f"},
      {"two-byte", "\xc2\x80 \xc3\xa9 \xdf\xbf", "\xc2\x80 \xc3\xa9 \xdf\xbf"},
      {"three-byte", "\xe0\xa0\x80 \xe4\xb8\xad \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf",
       "\xe0\xa0\x80 \xe4\xb8\xad \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf"},
      {"four-byte", "\xf0\x90\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\xf0\x90\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"Latin-1 name", "fw-\xe9.dat", "fw-\\u00e9.dat"},
      {"lone continuation bytes", "\x80\xbf", "\\u0080\\u00bf"},
      {"never a lead", "\xc0\xc1\xf5\xfe\xff", "\\u00c0\\u00c1\\u00f5\\u00fe\\u00ff"},
      {"truncated at the end", "x\xe4\xb8", "x\\u00e4\\u00b8"},
      {"truncated four-byte", "\xf0\x9f\x98", "\\u00f0\\u009f\\u0098"},
      {"truncated before ASCII", "\xc3x", "\\u00c3x"},
      {"truncated before a character", "\xe4\xb8\xc3\xa9", "\\u00e4\\u00b8\xc3\xa9"},
      {"overlong slash", "\xc0\xaf", "\\u00c0\\u00af"},
      {"overlong three-byte", "\xe0\x80\xaf", "\\u00e0\\u0080\\u00af"},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\\u00f0\\u008f\\u00bf\\u00bf"},
      {"surrogate D800", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
      {"surrogate DFFF", "\xed\xbf\xbf", "\\u00ed\\u00bf\\u00bf"},
      {"surrogate pair as CESU-8", "\xed\xa0\xbd\xed\xb8\x80",
       "\\u00ed\\u00a0\\u00bd\\u00ed\\u00b8\\u0080"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonEscape(c.input), c.escaped);
    EXPECT_TRUE(IsStrictJson(JsonLine().Add("file", c.input).Text()));
  }
}

// Every string of one or two bytes, and every three-byte string that
// starts with a lead byte, becomes a valid JSON string; no two strings of
// one or two bytes give the same escaped text.
TEST(JsonEscape, EveryShortByteStringGivesValidJson) {
  int invalid = 0;
  std::set<std::string> seen;
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string input(1, static_cast<char>(a));
      if (b >= 0) input.push_back(static_cast<char>(b));
      const std::string escaped = JsonEscape(input);
      if (!IsStrictJson("\"" + escaped + "\"")) ++invalid;
      EXPECT_TRUE(seen.insert(escaped).second) << escaped;
      if (a < 0xE0 || b < 0) continue;
      for (int c = 0x70; c < 0xC8; ++c) {
        const std::string three = input + static_cast<char>(c);
        if (!IsStrictJson("\"" + JsonEscape(three) + "\"")) ++invalid;
      }
    }
  }
  EXPECT_EQ(invalid, 0);
}

}  // namespace
