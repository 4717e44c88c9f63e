// What the station's windows say of a port and of the bench, shared by
// the Qt window and the Win32 one.
#include <gtest/gtest.h>

#include "app/texts.h"
#include "station/station_tile_texts.h"
#include "station/station_window_texts.h"

namespace {

// The name is always "1-2", which is why the texts below expect "Port 1-2". Fields not set here
// keep their defaults, so a case sets only what its state needs.
StationPort Port(StationPort::State state) {
  StationPort port;
  port.port = "1-2";
  port.state = state;
  return port;
}

TEST(FillIn, ReplacesEachPlaceholderOnceAndLeavesTheRest) {
  EXPECT_EQ(FillIn("%1 of %2, %1", {"a", "b"}), "a of b, a");
  // A value holding a placeholder is not filled in again.
  EXPECT_EQ(FillIn("%1 and %2", {"%2", "x"}), "%2 and x");
  // A percent sign without a digit is plain text, and %3 stays because the list holds only one
  // value.
  EXPECT_EQ(FillIn("100% %3", {"a"}), "100% %3");
}

TEST(StationTileTexts, EachStateSaysItsWordAndASpokenLineOnlyWhenItChanges) {
  // The source stays in force between calls, so the expected words depend on it. The test swaps it
  // further down and hands in an empty one at its end.
  SetUiLanguageSource([] { return kLangEnglishUs; });
  StationPort waiting = Port(StationPort::State::Waiting);
  StationPort writing = Port(StationPort::State::Updating);
  writing.phase = "writing";
  writing.percent = 40;
  writing.versionBefore = "v1.9";
  StationPort later = writing;
  later.percent = 80;
  StationPort failed = Port(StationPort::State::Ended);
  failed.lastResult = AttemptResult::Failed;
  failed.lastFailure = "no answer";
  failed.versionBefore = "v1.9";
  // The port keeps the failed result while its state turns to Empty, so the word becomes EMPTY and
  // the old result moves into the detail after "Last:".
  StationPort pulled = failed;
  pulled.state = StationPort::State::Empty;
  StationPort current = Port(StationPort::State::Ended);
  current.lastResult = AttemptResult::AlreadyCurrent;
  current.versionBefore = current.versionAfter = "V1.6";

  // Each case refers to a port declared above rather than copying it, so those ports must outlive
  // the table.
  struct Case {
    const StationPort& port;
    const char* word;
    const char* detail;
    TileLook look;
    bool bar;
    const char* spoken;
  } cases[] = {
      {waiting, "WAITING", "", TileLook::Waiting, false, ""},
      {writing, "UPDATING", "writing", TileLook::Updating, true, "Port 1-2: writing"},
      // Another percent is no news to a screen reader.
      {later, "UPDATING", "writing", TileLook::Updating, true, "Port 1-2: writing"},
      {failed, "FAILED", "14:03:27 · no answer\nPull it out.", TileLook::Bad, false,
       "Port 1-2: FAILED, no answer"},
      {pulled, "EMPTY", "Last: FAILED 14:03:27 · no answer", TileLook::Empty, false, ""},
      {current, "ALREADY CURRENT", "14:03:27\nPull it out.", TileLook::Good, false,
       "Port 1-2: ALREADY CURRENT"},
  };
  for (const Case& c : cases) {
    const StationTileTexts texts = TileTextsOf(c.port, "14:03:27");
    EXPECT_EQ(texts.port, "Port 1-2");
    EXPECT_EQ(texts.word, c.word);
    EXPECT_EQ(texts.detail, c.detail) << c.word;
    EXPECT_EQ(texts.look, c.look) << c.word;
    EXPECT_EQ(texts.bar, c.bar) << c.word;
    EXPECT_EQ(texts.spoken, c.spoken) << c.word;
    // The summary must stay on one line even where the detail has a line break, as for failed and
    // current.
    EXPECT_EQ(texts.summary.find('\n'), std::string::npos) << c.word;
  }
  EXPECT_EQ(TileTextsOf(writing, "").summary, "Port 1-2: UPDATING 40%, writing");
  EXPECT_EQ(TileTextsOf(waiting, "").versions, "");
  // A version not known yet shows as a dash once the other one is set; with neither set, as for
  // waiting, the text is empty.
  EXPECT_EQ(TileTextsOf(writing, "").versions, "v1.9 → —");
  EXPECT_EQ(TileTextsOf(current, "").versions, "V1.6 → V1.6");

  SetUiLanguageSource([] { return kLangChineseSimplified; });
  EXPECT_EQ(TileTextsOf(failed, "14:03:27").word, "失败");
  EXPECT_EQ(TileTextsOf(writing, "").port, "端口 1-2");
  SetUiLanguageSource({});
}

TEST(StationWindowTexts, TotalsAndRateInBothLanguages) {
  StationTotals totals;
  totals.succeeded = 3;
  totals.failed = 1;
  // Two decimals, so that rounding shows: 12.46 must become 12.5, where cutting off would give
  // 12.4.
  totals.perHour = 12.46;
  totals.perHourMeaningful = true;
  SetUiLanguageSource([] { return kLangEnglishUs; });
  EXPECT_EQ(StationTotalsText(totals), "Succeeded 3   Failed 1   Already current 0");
  EXPECT_EQ(StationRateText(totals), "12.5 per hour");
  // Stopped appears only once it is above zero, unlike Already current, which is printed even as
  // 0.
  totals.stopped = 2;
  EXPECT_EQ(StationTotalsText(totals), "Succeeded 3   Failed 1   Already current 0   Stopped 2");
  SetUiLanguageSource([] { return kLangChineseSimplified; });
  EXPECT_EQ(StationRateText(totals), "每小时 12.5 个");
  EXPECT_EQ(StationWindowText(StationText::Start), "开始");
  // The rate still holds 12.46; the flag alone must replace the number with a dash.
  totals.perHourMeaningful = false;
  EXPECT_EQ(StationRateText(totals), "每小时 — 个");
  SetUiLanguageSource([] { return kLangEnglishUs; });
  EXPECT_EQ(StationRateText(totals), "— per hour");
  SetUiLanguageSource({});
}

}  // namespace
