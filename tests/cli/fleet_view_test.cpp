// The rows that flash --all redraws in place on a terminal, and the fitting
// of text to the terminal's width that keeps each of them on one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/fleet_view.h"
#include "cli/text_columns.h"

namespace {

TEST(TextColumns, CountsWhatATerminalShows) {
  struct Case {
    std::string text;
    size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"Updated successful!", 19},
      {"更新成功", 8},
      {"ab更新cd", 8},
      {"\xEF\xBC\x88"
       "2 s\xEF\xBC\x89",
       7},                      // fullwidth parentheses
      {"\xEF\xBD\xB1", 1},      // halfwidth katakana
      {"\xE3\x80\x80", 2},      // ideographic space
      {"\xF0\x9F\x98\x80", 2},  // an emoji
      {"\xED\x95\x9C", 2},      // a Hangul syllable
      {"e\xCC\x81", 1},         // e and a combining acute accent
      {"a\xE2\x80\x8B"
       "b",
       2},                  // a zero-width space between
      {"\xE2\x80\xA6", 1},  // the cut mark
      {"a\xFF"
       "b",
       3},                  // a malformed byte shows as '?'
      {"\xE6\x9B", 2},      // a character cut short: two bytes
      {"\xC0\xAF", 2},      // overlong
      {"\xED\xA0\x80", 3},  // a surrogate
      {"a\tb\n", 4},        // controls show as '?'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextColumns(c.text), c.columns) << ::testing::PrintToString(c.text);
  }
}

TEST(TextColumns, FitToColumns) {
  const std::string cut = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    size_t columns;
    std::string fitted;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},  // an exact fit is not cut
      {"hello world", 5, "hell" + cut},
      {"hello", 1, cut},
      {"hello", 0, ""},
      {"", 0, ""},
      {"更新成功", 8, "更新成功"},
      {"更新成功", 7, "更新成" + cut},
      {"更新成功", 6, "更新" + cut},  // a wide character does not fit in one column
      {"更新成功", 2, cut},
      {"更新成功", 1, cut},
      {"ab更新cd", 5, "ab更" + cut},
      {"ab更新cd", 4, "ab" + cut},
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       3,
       "e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81"},
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2, "e\xCC\x81" + cut},  // the mark stays with its e
      {"a\xFF"
       "b",
       10, "a?b"},
      {"ab更", 3, "ab" + cut},     // never a part of a character
      {"ab\xE6\x9B", 10, "ab??"},  // a character cut short: a '?' a byte
      {"ab\xE6\x9B", 3, "ab" + cut},
      {"a\nb\tc\x1b[2J", 20, "a?b?c?[2J"},  // nothing that moves the cursor
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3, "\xF0\x9F\x98\x80" + cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " in " + std::to_string(c.columns));
    const std::string fitted = FitToColumns(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(TextColumns(fitted), c.columns);
  }
}

// Every width, every text: never wider than asked, and what is kept is the
// text's own beginning, cut between characters.
TEST(TextColumns, FittedTextIsAPrefixWithinTheWidth) {
  const std::string cut = "\xE2\x80\xA6";
  const std::string texts[] = {
      "/dev/hidraw10  Korvex controller 2dc8:3025   41%  Updated failed!",
      "sim:controller1  Korvex controller 2dc8:3025  100%  完成中（约 2 秒）",
      "写入中 a\xCC\x81 b 更新成功 \xF0\x9F\x98\x80 end",
  };
  for (const std::string& text : texts) {
    for (size_t columns = 0; columns <= TextColumns(text) + 2; ++columns) {
      SCOPED_TRACE(text + " in " + std::to_string(columns));
      std::string fitted = FitToColumns(text, columns);
      EXPECT_LE(TextColumns(fitted), columns);
      if (fitted.size() >= cut.size() && fitted.compare(fitted.size() - 3, 3, cut) == 0) {
        fitted.resize(fitted.size() - cut.size());
        // No column left empty but the one a wide character could not take.
        EXPECT_GE(TextColumns(fitted) + 2, columns) << fitted;
      }
      EXPECT_EQ(text.compare(0, fitted.size(), fitted), 0) << fitted;
    }
  }
}

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// A redraw of N controllers writes N lines, each within the terminal's
// width, whatever their states say; the cursor goes up by those N lines.
// A row that fits is left whole.
TEST(FleetView, RowsFitTheTerminalSoThatRedrawsLineUp) {
  std::vector<FleetUnit> units(3);
  units[0].path = "/dev/hidraw0";
  units[0].product = "Korvex controller 2dc8:3025";
  units[0].percent = 41;
  units[0].state = "writing 120 of 300 KiB, 35.2 KiB/s, 5 s left, and a great deal more";
  units[1].path = "/dev/hidraw1";
  units[1].product = "Korvex controller 2dc8:600d";
  units[1].percent = 100;
  units[1].state = "完成中（约 2 秒）完成中（约 2 秒）完成中（约 2 秒）";
  units[2].path = "/dev/hidraw12";
  units[2].product = "Korvex controller 2dc8:3025";
  units[2].state = "line\nbreak";
  for (const int columns : {200, 80, 50, 30, 20, 8}) {
    SCOPED_TRACE("columns " + std::to_string(columns));
    std::FILE* screen = std::tmpfile();
    ASSERT_NE(screen, nullptr);
    {
      FleetView view(units, false, FleetScreen{screen, columns});
      view.Draw();
      view.Draw();
    }
    const std::string text = ReadAll(screen);
    std::fclose(screen);
    const std::string up = "\x1b[3A\r\x1b[J";
    const size_t second = text.find(up);
    ASSERT_NE(second, std::string::npos) << "the second draw goes back up 3 lines";
    for (const std::string& draw : {text.substr(0, second), text.substr(second + up.size())}) {
      std::vector<std::string> lines;
      for (size_t start = 0; start < draw.size();) {
        const size_t end = draw.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every row ends its line";
        lines.push_back(draw.substr(start, end - start));
        start = end + 1;
      }
      ASSERT_EQ(lines.size(), units.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LT(TextColumns(lines[i]), static_cast<size_t>(columns)) << lines[i];
        EXPECT_EQ(lines[i].find('\x1b'), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].rfind(units[i].path.substr(0, 4), 0), 0u) << lines[i];
        if (columns == 200) {
          // Room enough: the whole row, its state's line feed made harmless.
          const std::string state = FitToColumns(units[i].state, 200);
          EXPECT_NE(lines[i].find(units[i].product), std::string::npos) << lines[i];
          EXPECT_EQ(lines[i].compare(lines[i].size() - state.size(), state.size(), state), 0)
              << lines[i];
        }
        // Where the path and the percentage fit, the product makes room for them.
        if (columns > 25) {
          EXPECT_NE(lines[i].find(std::to_string(units[i].percent) + "%"), std::string::npos)
              << lines[i];
        }
      }
    }
  }
}

}  // namespace
