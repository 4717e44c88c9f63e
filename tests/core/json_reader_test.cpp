// Reading JSON that another writer produced: any spacing, key order and
// escapes are the same object; what is not JSON is no object; a file of
// lines comes one line at a time, however it is cut into reads.
#include "update/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// GCC 12's libstdc++ for mingw sees the table of cases below copy past a
// string's end (-Warray-bounds, -Wstringop-*) where nothing does.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace {

TEST(JsonReader, AnyWriterOfTheSameObjectReadsTheSame) {
  const char* const same[] = {
      R"({"port":"1-1.2","blocks":10,"seconds":30.5,"ok":true,"none":null})",
      // Python's json.dumps, with sort_keys, and indented
      R"({"port": "1-1.2", "blocks": 10, "seconds": 30.5, "ok": true, "none": null})",
      R"({"blocks": 10, "none": null, "ok": true, "port": "1-1.2", "seconds": 30.5})",
      "{\n  \"port\": \"1-1.2\",\n  \"blocks\": 10,\n  \"seconds\": 30.5,\n  \"ok\": true,\n"
      "  \"none\": null\n}\r\n",
      // every character escaped that may be
      R"({"\u0070ort":"1\u002d1.2","blocks":10,"seconds":30.5,"ok":true,"none":null})",
      " \t{\"port\":\"1-1.2\",\"blocks\":10,\"seconds\":30.5,\"ok\":true,\"none\":null} \r",
  };
  for (const char* text : same) {
    SCOPED_TRACE(text);
    const std::optional<JsonObject> object = ReadJsonObject(text);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->String("port"), "1-1.2");
    EXPECT_EQ(object->Integer("blocks"), 10);
    EXPECT_EQ(object->Texts(), (std::map<std::string, std::string>{{"port", "1-1.2"},
                                                                   {"blocks", "10"},
                                                                   {"seconds", "30.5"},
                                                                   {"ok", "true"},
                                                                   {"none", "null"}}));
  }
}

TEST(JsonReader, TextsAndNumbersAreReadAsJsonMeansThem) {
  const std::optional<JsonObject> object = ReadJsonObject(
      R"({"path":"C:\\fw\/a.dat","q":"said \"no\"\n","zh":"\u56fa\u4ef6","e":"é",)"
      R"("latin1":"fw-\u00e9","face":"\ud83d\ude00","n":"7","big":18446744073709551616,)"
      R"("neg":-3,"nested":{"a":[1,{"b":2}]},"list":[1,2]})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->String("path"), "C:\\fw/a.dat");
  EXPECT_EQ(object->String("q"), "said \"no\"\n");
  EXPECT_EQ(object->String("zh"), "固件");
  EXPECT_EQ(object->String("e"), "é");
  EXPECT_EQ(object->String("latin1"), "fw-é");
  EXPECT_EQ(object->String("face"), "\xF0\x9F\x98\x80");
  // A number written as a text is a text, and a number no int64_t holds is
  // no whole number of ours.
  EXPECT_EQ(object->Integer("n"), std::nullopt);
  EXPECT_EQ(object->Integer("big"), std::nullopt);
  EXPECT_EQ(object->Integer("neg"), -3);
  // What is nested is there, but only the outermost fields are read.
  EXPECT_TRUE(object->Has("nested"));
  EXPECT_EQ(object->String("nested"), std::nullopt);
  EXPECT_FALSE(object->Has("a"));
  EXPECT_FALSE(object->Has("b"));
}

TEST(JsonReader, WhatIsNotOneObjectIsNone) {
  const char* const cases[] = {
      "",
      "   ",
      "not json",
      R"({"port":"1-1.2")",
      R"({"port":"1-1.2",})",
      R"({"port":'1-1.2'})",
      R"({port:"1-1.2"})",
      R"({"port":"1-1.2"} trailing)",
      R"({"a":1}{"b":2})",
      R"(["port","1-1.2"])",
      R"("port")",
      "12",
      "{\"port\":\"a\x01\"}",    // a control character inside a text
      "{\"port\":\"fw-\xe9\"}",  // a byte that is not UTF-8
      R"({"port":"\x41"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadJsonObject(text));
    EXPECT_TRUE(ParseFlatJson(text).empty());
  }
}

TEST(JsonReader, ALeadingObjectEndsAtItsBrace) {
  const std::string two = R"({"a":"}{","b":{"c":1}}  {"d":2})";
  size_t end = 0;
  const std::optional<JsonObject> first = ReadLeadingJsonObject(two, &end);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->String("a"), "}{");
  EXPECT_EQ(two.substr(0, end), R"({"a":"}{","b":{"c":1}})");
  const std::optional<JsonObject> second = ReadLeadingJsonObject(two.substr(end), &end);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Integer("d"), 2);

  // Cut short: where the reading failed, past the start.
  const std::string torn = R"({"start":"2027-01-0{"start":"x"})";
  EXPECT_FALSE(ReadLeadingJsonObject(torn, &end));
  EXPECT_GT(end, 0u);
  EXPECT_LE(end, torn.size());
  EXPECT_FALSE(ReadLeadingJsonObject("", &end));
  EXPECT_EQ(end, 1u);
}

struct SplitLine {
  std::string text;
  uint64_t number;
  bool hasLineFeed;
  bool tooLong;
  bool operator==(const SplitLine& o) const {
    return text == o.text && number == o.number && hasLineFeed == o.hasLineFeed &&
           tooLong == o.tooLong;
  }
};

std::ostream& operator<<(std::ostream& out, const SplitLine& line) {
  return out << line.number << ":'" << line.text << "'" << (line.hasLineFeed ? "" : " (no LF)")
             << (line.tooLong ? " (too long)" : "");
}

std::vector<SplitLine> Split(const std::string& bytes, size_t chunk, size_t maxLine) {
  std::vector<SplitLine> lines;
  JsonLineSplitter splitter(maxLine, [&lines](const JsonLineSplitter::Line& line) {
    lines.push_back({std::string(line.text), line.number, line.hasLineFeed, line.tooLong});
    return true;
  });
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    EXPECT_TRUE(splitter.Feed(std::string_view(bytes).substr(at, chunk)));
  }
  EXPECT_TRUE(splitter.Finish());
  return lines;
}

// The reader of records and traces holds one line, never the file: each
// line is handed on as soon as its line feed came, and one longer than the
// limit only counted past.
TEST(JsonReader, LinesComeOneAtATimeHoweverTheReadsCutThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<SplitLine> lines;
  };
  const Case cases[] = {
      {"LF", "{}\n{\"a\":1}\n", {{"{}", 1, true, false}, {"{\"a\":1}", 2, true, false}}},
      {"CRLF, CR kept inside", "a\rb\r\n\r\n", {{"a\rb", 1, true, false}, {"", 2, true, false}}},
      {"last line without its feed", "a\nb\r", {{"a", 1, true, false}, {"b\r", 2, false, false}}},
      {"byte-order mark on the first line only",
       "\xEF\xBB\xBFx\n\xEF\xBB\xBFy\n",
       {{"x", 1, true, false}, {"\xEF\xBB\xBFy", 2, true, false}}},
      {"too long, then the next",
       std::string(40, 'x') + "\nok\n" + std::string(17, 'y'),
       {{"", 1, true, true}, {"ok", 2, true, false}, {"", 3, false, true}}},
      {"exactly the limit", std::string(16, 'z') + "\n", {{std::string(16, 'z'), 1, true, false}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 16}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      EXPECT_EQ(Split(c.bytes, chunk, 16), c.lines);
    }
  }
}

TEST(JsonReader, TheTakerStopsTheReading) {
  int taken = 0;
  JsonLineSplitter splitter(64, [&taken](const JsonLineSplitter::Line& line) {
    ++taken;
    return line.number < 2;
  });
  EXPECT_FALSE(splitter.Feed("a\nb\nc\nd\n"));
  EXPECT_EQ(taken, 2);
}

}  // namespace
