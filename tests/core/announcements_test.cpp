// What an update tells a screen reader: each phase once and the bar at each
// quarter once, in the user's language, whatever the bar does in between.
#include <gtest/gtest.h>

#include "app/spoken_texts.h"
#include "app/texts.h"
#include "image_builder.h"
#include "sim/sim_presets.h"
#include "support/dialog_harness.h"

namespace {

// One sequence of steps fed to a fresh announcer and the texts it must give, in order. A step that
// should stay silent has no entry in said.
struct AnnouncerCase {
  const char* name;
  std::vector<int> steps;  // a phase as -1 - phase, else a bar position
  std::vector<std::string> said;
};

// The offset keeps a phase of value 0 apart from bar position 0. A phase of value 2 becomes -3,
// and the test gets it back as -1 - (-3) = 2, so every negative step is a phase.
constexpr int Phase(FlashPhase phase) {
  return -1 - static_cast<int>(phase);
}

class Announcer : public ::testing::TestWithParam<AnnouncerCase> {};

TEST_P(Announcer, SaysEachPhaseAndQuarterOnce) {
  // The expected texts are English literals, so the language must not depend on the machine that
  // runs the test.
  SetUiLanguageSource([] { return kLangEnglishUs; });
  UpdateAnnouncer announcer;
  std::vector<std::string> said;
  for (const int step : GetParam().steps) {
    const std::string text = step < 0 ? announcer.OnPhase(static_cast<FlashPhase>(-1 - step))
                                      : announcer.OnProgress(step);
    // An empty text means nothing to say. Dropping it leaves only what a user would hear.
    if (!text.empty()) said.push_back(text);
  }
  // Replaces the source set above, which would otherwise outlive this test and fix the language
  // for later ones.
  SetUiLanguageSource({});
  EXPECT_EQ(said, GetParam().said);
}

const char* const kComparing = "Comparing the controller's firmware with the file";
const char* const kWriting = "Writing the firmware";

// A jump from 0 to 60 passes 25 and 50 but gives only "50% done". A quarter already said stays
// silent when the bar falls back, as from 30 to 20. The bar's return to 0 is silent too; it is the
// Comparing phase after it that makes phases and quarters heard again.
INSTANTIATE_TEST_SUITE_P(
    Steps, Announcer,
    ::testing::Values(
        AnnouncerCase{"EveryPercentSaysOnlyTheQuarters",
                      {Phase(FlashPhase::Comparing), 1, 2, 24, 25, 26, 49, 50, 74, 75, 99, 100},
                      {kComparing, "25% done", "50% done", "75% done", "100% done"}},
        AnnouncerCase{"AJumpSaysOnlyTheQuarterReached",
                      {Phase(FlashPhase::Comparing), 0, 60, 100},
                      {kComparing, "50% done", "100% done"}},
        AnnouncerCase{"ThePhaseAgainSaysNothing",
                      {Phase(FlashPhase::Comparing), Phase(FlashPhase::Writing), 30,
                       Phase(FlashPhase::Writing), 30, 20},
                      {kComparing, kWriting, "25% done"}},
        AnnouncerCase{"TheBarBackToZeroSaysNothing",
                      {Phase(FlashPhase::Comparing), 100, 0},
                      {kComparing, "100% done"}},
        AnnouncerCase{"ANewRunSaysEverythingAgain",
                      {Phase(FlashPhase::Comparing), Phase(FlashPhase::Writing), 100, 0,
                       Phase(FlashPhase::Comparing), Phase(FlashPhase::Writing), 100},
                      {kComparing, kWriting, "100% done", kComparing, kWriting, "100% done"}},
        AnnouncerCase{"ABarBeforeAnyPhaseSaysNothing", {50, 100}, {}}),
    [](const ::testing::TestParamInfo<AnnouncerCase>& info) {
      // GoogleTest builds the test's name from this, so each case needs a unique name without
      // spaces or punctuation.
      return std::string(info.param.name);
    });

// DialogHarness is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UpdateAnnouncements : public DialogHarness,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdateAnnouncements, AWholeUpdateSaysEachPhaseAndQuarterOnce) {
  UseLanguage(GetParam());
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  StartDialog();
  // Starting the dialog may leave events of its own; only those of the update are to be counted.
  view.ClearEvents();
  // Queued before the press, because the box opens while PressUpdate runs.
  view.AnswerNextMessageBox(kAnswerOk);  // the image's version
  PressUpdate(WriteImage(BuildSampleImage(16 * 1024, 8 * 1024)));
  // The message box is expected in English under both languages, unlike the announcements checked
  // below.
  ASSERT_EQ(view.MessageTexts().back(), "Updated successful!");

  // Phases and quarters interleave as the blocks go: each phase once, in
  // its order, and the quarters once each, in theirs.
  std::vector<std::string> phases;
  std::vector<std::string> quarters;
  // Only the quarters' texts hold a percent sign, which is what sorts the two kinds. The 9
  // characters cut off are "announce:".
  for (const std::string& event : view.EventsStartingWith("announce:")) {
    (event.find('%') != std::string::npos ? quarters : phases).push_back(event.substr(9));
  }
  EXPECT_EQ(phases, (std::vector<std::string>{PhaseAnnouncement(FlashPhase::Comparing),
                                              PhaseAnnouncement(FlashPhase::Writing),
                                              PhaseAnnouncement(FlashPhase::Verifying),
                                              PhaseAnnouncement(FlashPhase::Finishing)}));
  EXPECT_EQ(quarters,
            (std::vector<std::string>{ProgressAnnouncement(25), ProgressAnnouncement(50),
                                      ProgressAnnouncement(75), ProgressAnnouncement(100)}));
  // The lists above are built by the same functions the program speaks with, so they would agree
  // even in the wrong language. The literal texts below pin the language itself.
  const bool chinese = std::string(GetParam()).rfind("zh", 0) == 0;
  EXPECT_EQ(phases.front(), chinese ? "正在比较手柄中的固件与文件" : kComparing);
  EXPECT_EQ(quarters.front(), chinese ? "已完成 25%" : "25% done");

  // The next update (every block already matches) is said from its start,
  // once the controller has come back from its restart, as the window's
  // loop delivers it.
  dlg->m_Hid.DispatchDeviceEvents();
  WaitIdle();
  view.ClearEvents();
  view.AnswerNextMessageBox(kAnswerOk);
  // The same image again, so this run has nothing to write, yet it must still open with the
  // comparing phase.
  PressUpdate(WriteImage(BuildSampleImage(16 * 1024, 8 * 1024)));
  const std::vector<std::string> again = view.EventsStartingWith("announce:");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), "announce:" + phases.front());
}

INSTANTIATE_TEST_SUITE_P(Languages, UpdateAnnouncements,
                         ::testing::Values("en_US.UTF-8", "zh_CN.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Gives "en" and "zh", as the full locale names hold a dot and a
                           // hyphen, which test names may not.
                           return std::string(info.param).substr(0, 2);
                         });

}  // namespace
