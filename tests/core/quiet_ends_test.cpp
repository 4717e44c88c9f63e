// Every way an update command or a run ends that used to show nothing now
// shows a box that says what happened and what to do, in the user's
// language, with the same requests on the wire as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "device/device_state.h"
#include "image_builder.h"
#include "protocol/frames.h"
#include "support/dialog_harness.h"

namespace {

constexpr uint32_t kA2 = 0x40000;

// Version and product type keep their defaults; a size of 0 gives a section without data.
SectionSpec Section(uint32_t addr, uint32_t size, uint32_t seed) {
  SectionSpec s;
  s.addr = addr;
  s.data = PatternBytes(size, seed);
  return s;
}

// One way to end, in one language. The press function takes the fixture, which is defined further
// down, so that it can alter the controller before pressing.
struct QuietEnd {
  const char* name;
  const char* locale;
  // Sets up the controller and presses the button.
  std::function<void(class QuietEnds&)> press;
  // Compared whole and in order, so an extra, missing or swapped request fails the test.
  std::vector<uint16_t> requests;  // what the controller got, after start-up
  const char* box;                 // words the box must hold
};

// Lets the test framework print a row by its name.
void PrintTo(const QuietEnd& end, std::ostream* out) {
  *out << end.name;
}

// The using lines make protected members of the harness public, because the press functions below
// are lambdas outside the class.
class QuietEnds : public DialogHarness, public ::testing::WithParamInterface<QuietEnd> {
 public:
  using DialogHarness::backend;
  using DialogHarness::PressUpdate;
  using DialogHarness::TempPath;
  // Kept in the fixture so that a press function can set faults on it, and so that its requests
  // can still be read after an unplug.
  std::shared_ptr<EmulatedController> controller;

  void PressWith(const std::vector<uint8_t>& image) { PressUpdate(WriteImage(image)); }
};

std::vector<uint16_t> Commands(const EmulatedController& c) {
  std::vector<uint16_t> out;
  for (const ControllerRequest& r : c.Requests()) out.push_back(r.command);
  return out;
}

TEST_P(QuietEnds, AreExplainedInABoxOwnedByTheDialog) {
  const QuietEnd& t = GetParam();
  // Set before the dialog starts, so that start-up and the run use the same language.
  UseLanguage(t.locale);
  controller = PlugController();
  StartDialog();
  controller->ClearRequests();
  view.ClearEvents();

  // Runs only after start-up has been cleared away, so faults set here cannot disturb the dialog's
  // first contact with the controller.
  t.press(*this);

  const std::vector<std::string> boxes = view.EventsStartingWith("msgbox:");
  ASSERT_FALSE(boxes.empty());
  // Only the last box is checked, since others may come before it.
  EXPECT_NE(boxes.back().find(t.box), std::string::npos) << boxes.back();
  // The recorded event ends with the box's title and its kind; both are the same in either
  // language.
  const std::string title = std::string("|Korvex Update v2.16|ok");
  EXPECT_EQ(boxes.back().substr(boxes.back().size() - title.size()), title);
  EXPECT_EQ(Commands(*controller), t.requests);
  EXPECT_EQ(g_bUpdating, 0u);
}

// The file is never created, so the update stops before any request is sent.
const auto kMissingFile = [](QuietEnds& t) { t.PressUpdate(t.TempPath("missing.dat")); };
const auto kOtherProduct = [](QuietEnds& t) {
  SectionSpec one = Section(0, 4096, 1);
  // Only section 1 gets the other product type. One information request is enough to find the
  // mismatch, and nothing is erased or written.
  one.pid = 0x2030;
  t.PressWith(BuildImage({one, Section(kA2, 4096, 2)}));
};
const auto kSilentController = [](QuietEnds& t) {
  // The controller answered during start-up and falls silent only now, so the dialog knows it but
  // gets no description. The rows expect the question to be asked twice.
  t.controller->DropReplies(CMD_GET_INFO);
  t.PressWith(BuildImage({Section(0, 4096, 1), Section(kA2, 4096, 2)}));
};
const auto kEmptySection1 = [](QuietEnds& t) {
  // The file opens and the controller answers, so the run gets as far as two information requests
  // before the empty section ends it.
  t.PressWith(BuildImage({Section(0, 0, 1), Section(kA2, 4096, 2)}));
};
const auto kNoController = [](QuietEnds& t) {
  // Unplugging alone would leave the device state from start-up in place, so that is reset too.
  // The expected request list is then empty.
  t.backend.Unplug("sim:a");
  ResetDeviceState();  // neither family seen
  t.PressWith(BuildImage({Section(0, 4096, 1), Section(kA2, 4096, 2)}));
};

// Each end appears once in English and once in Chinese with the same requests, which shows that
// the language changes the text and not the traffic.
INSTANTIATE_TEST_SUITE_P(
    Ends, QuietEnds,
    ::testing::Values(
        QuietEnd{"FileNotOpenedEnglish", "en_US.UTF-8", kMissingFile, {}, "Choose another file"},
        QuietEnd{"FileNotOpenedChinese", "zh_CN.UTF-8", kMissingFile, {}, "请选择其他文件"},
        QuietEnd{"OtherProductEnglish",
                 "en_US.UTF-8",
                 kOtherProduct,
                 {CMD_GET_INFO},
                 "for product type 0x2030; this controller takes 0x2031"},
        QuietEnd{"OtherProductChinese",
                 "zh_CN.UTF-8",
                 kOtherProduct,
                 {CMD_GET_INFO},
                 "此固件适用于产品类型 0x2030"},
        QuietEnd{"NoInformationEnglish",
                 "en_US.UTF-8",
                 kSilentController,
                 {CMD_GET_INFO, CMD_GET_INFO},
                 "did not describe itself"},
        QuietEnd{"NoInformationChinese",
                 "zh_CN.UTF-8",
                 kSilentController,
                 {CMD_GET_INFO, CMD_GET_INFO},
                 "手柄未返回设备信息"},
        QuietEnd{"EmptySection1English",
                 "en_US.UTF-8",
                 kEmptySection1,
                 {CMD_GET_INFO, CMD_GET_INFO},
                 "Section 1 of the image is empty"},
        QuietEnd{"EmptySection1Chinese",
                 "zh_CN.UTF-8",
                 kEmptySection1,
                 {CMD_GET_INFO, CMD_GET_INFO},
                 "固件第 1 段为空"},
        QuietEnd{"NoControllerEnglish",
                 "en_US.UTF-8",
                 kNoController,
                 {},
                 "No supported controller is connected"},
        QuietEnd{"NoControllerChinese", "zh_CN.UTF-8", kNoController, {}, "未找到支持的手柄"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
