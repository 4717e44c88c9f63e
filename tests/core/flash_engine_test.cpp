// Whole updates against the emulated controller: what ends up in its flash,
// the order of requests, and what the window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device/device_state.h"
#include "image_builder.h"
#include "protocol/checksum.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"
#include "support/dialog_harness.h"
#include "update/update_log.h"

namespace {

// Runs whole updates through the dialog and judges them from outside: flash bytes, requests sent,
// window events, log and exit code. Connect plugs a controller in, starts the dialog and then
// clears what was recorded, so a test sees only the traffic of its own button press. Section specs
// become an image file, PressUpdate runs it, and Trace turns the requests into short words that
// are compared with lists built by BlockWrite, Crc and Concat. Those comparisons are exact, so an
// extra, missing or reordered request fails the test.
constexpr uint32_t kA2 = 0x40000;

// A short name for the helper; the arguments are version, flash address, size in bytes and the
// number that selects the pattern.
constexpr auto& Section = PatternSection;

std::vector<uint8_t> FlashAt(const EmulatedController& c, uint32_t address, size_t count) {
  // Both iterators must come from this one vector. The range is not checked, so address plus count
  // has to lie within the flash.
  const std::vector<uint8_t> flash = c.Flash();
  return {flash.begin() + address, flash.begin() + address + count};
}

// Requests reduced to what a reader checks: "crc@0x1000", "erase@0x1000",
// "data@0x1000", "rec0", "info", "head", "set", "finish".
std::vector<std::string> Trace(const EmulatedController& c) {
  std::vector<std::string> out;
  char text[48];
  for (const ControllerRequest& r : c.Requests()) {
    switch (r.command) {
      case CMD_BLOCK_CRC:
        std::snprintf(text, sizeof text, "crc@0x%x", r.address);
        break;
      case CMD_ERASE:
        std::snprintf(text, sizeof text, "erase@0x%x", r.address);
        break;
      case CMD_WRITE_DATA:
        std::snprintf(text, sizeof text, "data@0x%x", r.address);
        break;
      case CMD_WRITE_RECORD:
        // A record is shown by its index alone; the data request before it tells which block it
        // belongs to.
        std::snprintf(text, sizeof text, "rec%u", r.recordIndex);
        break;
      case CMD_GET_INFO:
        std::snprintf(text, sizeof text, "info");
        break;
      case CMD_SAVE_HEAD:
        std::snprintf(text, sizeof text, "head");
        break;
      case CMD_SET_INFO:
        std::snprintf(text, sizeof text, "set");
        break;
      case CMD_FINISH:
        std::snprintf(text, sizeof text, "finish");
        break;
      default:
        // An unexpected command still leaves a word in the trace, so it breaks the comparison
        // instead of vanishing.
        std::snprintf(text, sizeof text, "cmd%x", r.command);
        break;
    }
    out.emplace_back(text);
  }
  return out;
}

// The 71 requests that write one changed block.
std::vector<std::string> BlockWrite(uint32_t address) {
  char text[32];
  std::vector<std::string> out;
  std::snprintf(text, sizeof text, "crc@0x%x", address);
  out.emplace_back(text);
  std::snprintf(text, sizeof text, "erase@0x%x", address);
  out.emplace_back(text);
  std::snprintf(text, sizeof text, "data@0x%x", address);
  out.emplace_back(text);
  // Record numbers start again at 0 in each block. The count is 1 crc, 1 erase, 1 data, 67 records
  // and 1 closing data request, 71 in all.
  for (int r = 0; r < 67; ++r) out.push_back("rec" + std::to_string(r));
  // The first data request and the records cover 4067 bytes, which leaves 4096 - 4067 = 29 bytes
  // for this last request.
  std::snprintf(text, sizeof text, "data@0x%x", address + 4067);
  out.emplace_back(text);
  return out;
}

std::string Crc(uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "crc@0x%x", address);
  return text;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FlashEngine : public DialogHarness {
 protected:
  std::shared_ptr<EmulatedController> Connect(ControllerConfig config = {}) {
    auto c = PlugController(config);
    StartDialog();
    // Starting the dialog already talks to the controller, which is how it learns the version
    // form, so that traffic is dropped here.
    c->ClearRequests();
    view.ClearEvents();
    return c;
  }
  bool MessageShown(const std::string& text) {
    const auto texts = view.MessageTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(FlashEngine, TwoSectionImageIsWrittenVerifiedAndFinished) {
  auto c = Connect();
  const std::vector<uint8_t> s1 = PatternBytes(3 * 4096, 11), s2 = PatternBytes(4096, 12);
  // The size is 0 because the data is assigned below, which lets the test compare flash with the
  // same vectors.
  SectionSpec one = Section(1, 0, 0, 0), two = Section(6, kA2, 0, 0);
  one.data = s1;
  two.data = s2;
  PressUpdate(WriteImage(BuildImage({one, two})));

  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  EXPECT_EQ(FlashAt(*c, 0, s1.size()), s1);
  EXPECT_EQ(FlashAt(*c, kA2, s2.size()), s2);
  // Verification is split around the head request: section 1 from its third block on and section 2
  // are checked before it, the first two blocks of section 1 after it. The set and finish requests
  // come only when each block has been checked.
  EXPECT_EQ(Trace(*c),
            Concat({{"info", "info"},
                    BlockWrite(0),
                    BlockWrite(0x1000),
                    BlockWrite(0x2000),
                    BlockWrite(kA2),
                    {Crc(0x2000), Crc(kA2), "head", Crc(0), Crc(0x1000), "set", "finish"}}));
  // Information record: S1, header 1 version word, S2, header 2 version word.
  EXPECT_EQ(c->InfoRecord(), (std::vector<uint32_t>{3 * 4096, 1, 4096, 6}));
  EXPECT_TRUE(c->Finished());

  // Four equal blocks give steps of 25, and the bar goes back to 0 at the end.
  EXPECT_EQ(view.EventsStartingWith("progress:"),
            (std::vector<std::string>{"progress:25", "progress:50", "progress:75", "progress:100",
                                      "progress:0"}));
  EXPECT_EQ(view.EventsStartingWith("msgbox:"),
            (std::vector<std::string>{"msgbox:firmware V1.6|Korvex Update v2.16|okcancel",
                                      "msgbox:Updated successful!|Korvex Update v2.16|ok"}));
  // Each phase is announced once, although comparing and writing alternate from block to block.
  EXPECT_EQ(view.EventsStartingWith("phase:"),
            (std::vector<std::string>{"phase:comparing", "phase:writing", "phase:verifying",
                                      "phase:finishing"}));
  EXPECT_TRUE(view.SuccessLabelVisible());
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_EQ(g_bUpdating, 0u);
  EXPECT_FALSE(g_fileImage.IsOpen());
  EXPECT_FALSE(g_fileLog.IsOpen());
  // The finish command waits 2000 ms; the information request 16 ms.
  std::vector<uint32_t> waits = Sleeps();
  // Zero waits are removed so that only real ones are compared: 16 ms for each of the two
  // information requests, then the finish command.
  std::erase(waits, 0u);
  EXPECT_EQ(waits, (std::vector<uint32_t>{16, 16, 2000}));
}

TEST_F(FlashEngine, SameImageTwiceOnlyComparesTheSecondTime) {
  auto c = Connect();
  const std::string image =
      WriteImage(BuildImage({Section(1, 0, 2 * 4096, 1), Section(2, kA2, 4096, 2)}));
  PressUpdate(image);
  ASSERT_EQ(dlg->LastExit(), UpdateExit::Success);
  c->ClearRequests();
  view.ClearEvents();
  PressUpdate(image);
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // The first three checks compare and all match, so no erase follows. The second check of section
  // 2 already belongs to verification, which leaves blocks 0 and 0x1000 until after the head
  // request.
  EXPECT_EQ(Trace(*c),
            (std::vector<std::string>{"info", "info", Crc(0), Crc(0x1000), Crc(kA2), Crc(kA2),
                                      "head", Crc(0), Crc(0x1000), "set", "finish"}));
  // Nothing was written, so the run never says it writes.
  EXPECT_EQ(view.EventsStartingWith("phase:"),
            (std::vector<std::string>{"phase:comparing", "phase:verifying", "phase:finishing"}));
}

TEST_F(FlashEngine, ThirdSectionLayoutWritesOnlySectionThree) {
  ControllerConfig config;
  config.singleNumberForm = true;
  config.single = 0x12;
  auto c = Connect(config);
  // This flag selects the third-section layout; without it the run would exercise the two-section
  // layout instead.
  ASSERT_EQ(dlg->m_bSingleVersion, 1u);
  SectionSpec three = Section(7, 0x20000, 2 * 4096 + 100, 3);
  // The beta number is shown in hexadecimal and goes into the upper half of the version word: 7
  // with beta 0x1a is recorded as 0x1a0007.
  three.beta = 0x1a;
  const std::vector<uint8_t> image =
      BuildImage({Section(1, 0, 4096, 1), Section(2, kA2, 4096, 2), three});
  PressUpdate(WriteImage(image));

  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  EXPECT_EQ(FlashAt(*c, 0x20000, three.data.size()), three.data);
  EXPECT_EQ(FlashAt(*c, 0, 16), std::vector<uint8_t>(16, 0xFF)) << "section 1 must not be written";
  EXPECT_EQ(view.MessageTexts().front(), "firmware V7 beta1a");
  EXPECT_EQ(c->InfoRecord(), (std::vector<uint32_t>{2 * 4096 + 100, 7 | (0x1a << 16)}));
  // A successful run clears the flag again.
  EXPECT_EQ(dlg->m_bSingleVersion, 0u);
  EXPECT_TRUE(g_fileLog.IsOpen()) << "the third-section layout leaves the log open";
  // Progress counts whole blocks against 8292 bytes: 4096 gives 49, 8192 gives 98, and the third
  // block, which reaches past the section's end, is shown as 100.
  EXPECT_EQ(view.EventsStartingWith("progress:"),
            (std::vector<std::string>{"progress:49", "progress:98", "progress:100", "progress:0"}));
}

// The layout follows the controller connected now: a failed run on a
// controller with a one-number version must not leave the next controller,
// which reports two numbers, with the third-section layout.
TEST_F(FlashEngine, LayoutFollowsTheControllerAfterAFailedRunOnAnother) {
  ControllerConfig single;
  single.singleNumberForm = true;
  single.single = 7;
  Connect(single);
  ASSERT_EQ(dlg->m_bSingleVersion, 1u);
  SectionSpec foreign = Section(1, 0, 4096, 1);
  foreign.pid = 0x2032;
  PressUpdate(
      WriteImage(BuildImage({foreign, Section(2, kA2, 4096, 2), Section(7, 0x20000, 4096, 3)})));
  ASSERT_EQ(dlg->LastExit(), UpdateExit::ProductMismatch);

  backend.Unplug("sim:a");
  dlg->OnDeviceChange(kDeviceRemoved, 0);
  auto c = PlugController({}, "sim:b");
  dlg->OnDeviceChange(kDeviceArrived, 0);
  WaitIdle();
  EXPECT_EQ(dlg->m_bSingleVersion, 0u);

  c->ClearRequests();
  const SectionSpec one = Section(1, 0, 4096, 11), two = Section(6, kA2, 4096, 12);
  PressUpdate(WriteImage(BuildImage({one, two, Section(7, 0x20000, 4096, 13)})));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  EXPECT_EQ(FlashAt(*c, 0, 4096), one.data);
  EXPECT_EQ(FlashAt(*c, kA2, 4096), two.data);
  EXPECT_EQ(c->InfoRecord(), (std::vector<uint32_t>{4096, 1, 4096, 6}));
}

TEST_F(FlashEngine, SectionTwoOfZeroSizeIsNeitherWrittenNorVerified) {
  auto c = Connect();
  SectionSpec one = Section(1, 0, 2 * 4096, 1);
  one.beta = 0x1a;
  PressUpdate(WriteImage(BuildImage({one, Section(6, kA2, 0, 2)})));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // No request touches section 2. Section 1 has just two blocks, so its whole verification falls
  // after the head request.
  EXPECT_EQ(Trace(*c), Concat({{"info", "info"},
                               BlockWrite(0),
                               BlockWrite(0x1000),
                               {"head", Crc(0), Crc(0x1000), "set", "finish"}}));
  EXPECT_EQ(view.MessageTexts().front(), "firmware V1.6 beta1a");
  // The empty section's version still counts: it appears in the confirmation and is recorded
  // beside the size 0.
  EXPECT_EQ(c->InfoRecord(), (std::vector<uint32_t>{2 * 4096, 1 | (0x1a << 16), 0, 6}));
  EXPECT_EQ(view.EventsStartingWith("progress:"),
            (std::vector<std::string>{"progress:50", "progress:100", "progress:0"}));
}

TEST_F(FlashEngine, ReservedAreaIsSkipped) {
  ControllerConfig config;
  config.reservedSize = 8192;
  auto c = Connect(config);
  const SectionSpec one = Section(1, 0, 18 * 4096, 1);
  PressUpdate(WriteImage(BuildImage({one, Section(6, kA2, 0, 2)})));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // The reserved bytes are skipped in the image, not in the flash: byte 8192 of the section lands
  // at address 0.
  const std::vector<uint8_t> written(one.data.begin() + 8192, one.data.end());
  EXPECT_EQ(FlashAt(*c, 0, written.size()), written);
  const auto trace = Trace(*c);
  // Of 18 blocks 2 are reserved, so 16 are erased and the last one starts at 15 * 0x1000 = 0xf000.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& s) { return s.rfind("erase", 0) == 0; }),
            16);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "erase@0xf000"), trace.end());
}

TEST_F(FlashEngine, LastBlockOfAnUnevenSectionCarriesTheNextHeader) {
  auto c = Connect();
  // The second block of section 1 is made up of 1000 bytes of its own, the 28-byte header 2 and
  // the first 3068 bytes of section 2. Section 2 is still written to its own address as well.
  const std::vector<uint8_t> image =
      BuildImage({Section(1, 0, 4096 + 1000, 1), Section(6, kA2, 4096, 2)});
  PressUpdate(WriteImage(image));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // Block 1 holds the last 1000 bytes of section 1, header 2, then section 2.
  const std::vector<uint8_t> expected(image.begin() + 28 + 4096, image.begin() + 28 + 2 * 4096);
  EXPECT_EQ(FlashAt(*c, 4096, 4096), expected);
}

TEST_F(FlashEngine, LastBlockPastTheEndOfTheFileIsPaddedWithZeros) {
  auto c = Connect();
  const SectionSpec two = Section(6, kA2, 100, 2);
  PressUpdate(WriteImage(BuildImage({Section(1, 0, 4096, 1), two})));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // The 100 bytes of the section are followed by 3996 zeros, not by the 0xFF of untouched flash.
  std::vector<uint8_t> expected = two.data;
  expected.resize(4096, 0x00);
  EXPECT_EQ(FlashAt(*c, kA2, 4096), expected);
}

// Runs that end before anything is written.
struct RefusalCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // 0xE0 is refused, while 0xE1 and 0xFF both get as far as the product check.
  uint8_t tag;
  uint32_t pid;
  int confirmation;
  UpdateExit exit;
  std::vector<std::string> messages;
  std::vector<std::string> requests;
  bool imageOpen;
};

class FlashRefusal : public FlashEngine, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FlashRefusal, EndsCleanly) {
  const RefusalCase& t = GetParam();
  auto c = Connect();
  SectionSpec one = Section(1, 0, 4096, 1);
  one.tag = t.tag;
  one.pid = t.pid;
  // The answer has to be set beforehand, because the message box appears while PressUpdate is
  // running.
  view.AnswerNextMessageBox(t.confirmation);
  PressUpdate(WriteImage(BuildImage({one, Section(6, kA2, 4096, 2)})));
  EXPECT_EQ(dlg->LastExit(), t.exit);
  EXPECT_EQ(view.MessageTexts(), t.messages);
  EXPECT_EQ(Trace(*c), t.requests);
  EXPECT_EQ(g_bUpdating, 0u);
  EXPECT_TRUE(view.ButtonEnabled());
  // Cancelling closes the image, whereas the two refusals leave it open; the log stays open in all
  // three cases.
  EXPECT_EQ(g_fileImage.IsOpen(), t.imageOpen);
  EXPECT_TRUE(g_fileLog.IsOpen());
  EXPECT_EQ(FlashAt(*c, 0, 4), std::vector<uint8_t>(4, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashRefusal,
    ::testing::Values(
        RefusalCase{"WrongTag",
                    0xE0,
                    0x2031,
                    kAnswerOk,
                    UpdateExit::FormatMismatch,
                    {"文件不匹配"},
                    {},
                    true},
        RefusalCase{
            "WrongPid",
            0xE1,
            0x2030,
            kAnswerOk,
            UpdateExit::ProductMismatch,
            {"This firmware is for product type 0x2030; this controller takes 0x2031. Nothing was "
             "written. Choose the firmware file made for this controller."},
            {"info"},
            true},
        RefusalCase{"Cancelled",
                    0xFF,
                    0x2031,
                    kAnswerCancel,
                    UpdateExit::Cancelled,
                    {"firmware V1.6"},
                    {"info"},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashEngine, WrongTagIsLogged) {
  Connect();
  SectionSpec one = Section(1, 0, 4096, 1);
  one.tag = 0xE0;
  PressUpdate(WriteImage(BuildImage({one, Section(6, kA2, 4096, 2)})));
  // Nothing follows the mismatch entry, so the run stops there.
  EXPECT_EQ(LogBytes(),
            LogFileBytes({kLogOpeningFile, kLogFileOpened, kLogReadCrc, kFileMismatch}));
}

TEST_F(FlashEngine, ImageEndingBeforeHeaderTwoIsRefused) {
  auto c = Connect();
  // A stale header 2 from an earlier image must not be used.
  dlg->m_FirmwareHeader[1].size = 4096;
  dlg->m_FirmwareHeader[1].version = 9;
  PressUpdate(WriteImage(BuildImage({Section(1, 0, 4096, 1)})));
  // The user sees the same text as for a wrong tag; only the exit code tells the two apart.
  EXPECT_EQ(dlg->LastExit(), UpdateExit::TruncatedImage);
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"文件不匹配"});
  // Header 2 is read before the controller is contacted, so a short file causes no traffic at all.
  EXPECT_TRUE(c->Requests().empty());
}

TEST_F(FlashEngine, ControllerWithUnusableGeometryIsRefusedBeforeErasing) {
  struct Case {
    uint32_t eraseUnit;
    uint32_t reserved;
    UpdateExit exit;
    const char* message;
  };
  // Erase units of 0 and 8192 are turned down. The last case has a usable unit, but its 8192
  // reserved bytes exceed the 4096 bytes of section 1.
  for (const Case& t : {Case{0, 0, UpdateExit::ControllerUnsupported, "Updated failed!"},
                        Case{8192, 0, UpdateExit::ControllerUnsupported, "Updated failed!"},
                        Case{4096, 8192, UpdateExit::ReservedTooLarge, "文件不匹配"}}) {
    SCOPED_TRACE(t.eraseUnit);
    ControllerConfig config;
    config.eraseUnitSize = t.eraseUnit;
    config.reservedSize = t.reserved;
    auto c = PlugController(
        config, "sim:geometry" + std::to_string(t.eraseUnit) + std::to_string(t.reserved));
    // The loop starts the dialog again within one test, so the state left by the previous case has
    // to go first.
    ResetDeviceState();
    StartDialog();
    c->ClearRequests();
    view.ClearEvents();
    PressUpdate(WriteImage(BuildImage({Section(1, 0, 4096, 1), Section(6, kA2, 4096, 2)})));
    EXPECT_EQ(dlg->LastExit(), t.exit);
    EXPECT_EQ(view.MessageTexts().back(), t.message);
    // The geometry is judged after the second information request and before the first block is
    // compared or erased.
    EXPECT_EQ(Trace(*c), (std::vector<std::string>{"info", "info"}));
    EXPECT_TRUE(view.ButtonEnabled());
    EXPECT_EQ(g_bUpdating, 0u);
    // Leaves the bus empty, so that the next case can find only its own controller.
    backend.Unplug("sim:geometry" + std::to_string(t.eraseUnit) + std::to_string(t.reserved));
  }
}

TEST_F(FlashEngine, UnansweredInformationRequestIsExplained) {
  auto c = Connect();
  // Set after Connect, so the dialog starts normally and only the update meets the silence.
  c->DropReplies(CMD_GET_INFO);
  PressUpdate(WriteImage(BuildImage({Section(1, 0, 4096, 1), Section(6, kA2, 4096, 2)})));
  EXPECT_EQ(dlg->LastExit(), UpdateExit::NoControllerInfo);
  // The confirmation still appears, so an unanswered first request does not end the run; the one
  // sent after it does. The second message is the explanation.
  ASSERT_EQ(view.MessageTexts().size(), 2u);
  EXPECT_EQ(view.MessageTexts()[0], "firmware V1.6");
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_TRUE(g_fileImage.IsOpen());
}

}  // namespace

// A stop asked by the front end (an interrupt) ends the run before its
// next request: no request follows, no box says "Updated failed!", and the
// log's last line says whether the controller was changed.
struct StopCase {
  const char* name;
  int progress;  // stop at this position of the bar; 0: at the confirmation
  std::vector<std::string> trace;
  bool changed;
};

class FlashStop : public FlashEngine, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FlashStop, EndsTheRunBeforeItsNextRequest) {
  const StopCase& t = GetParam();
  auto c = Connect();
  const std::vector<uint8_t> before = c->Flash();
  if (t.progress == 0) {
    view.WhileMessageBoxOpen([this](const std::string&) { dlg->RequestStop(); });
  } else {
    view.WhenProgress([this, &t](int position) {
      if (position == t.progress) dlg->RequestStop();
    });
  }
  PressUpdate(WriteImage(BuildImage({Section(1, 0, 3 * 4096, 21), Section(6, kA2, 4096, 22)})));

  EXPECT_EQ(dlg->LastExit(), UpdateExit::Interrupted);
  EXPECT_EQ(dlg->LastRunChangedController(), t.changed);
  EXPECT_EQ(Trace(*c), t.trace);
  EXPECT_FALSE(c->Finished());
  if (!t.changed) {
    EXPECT_EQ(c->Flash(), before);
  }
  EXPECT_FALSE(MessageShown("Updated failed!"));
  EXPECT_TRUE(view.ButtonEnabled());
  const std::string line =
      Utf8ToUtf16Le(t.changed ? kLogInterruptedPartly : kLogInterruptedUnchanged);
  const std::vector<uint8_t> log = LogBytes();
  ASSERT_GE(log.size(), line.size());
  EXPECT_EQ(std::string(log.end() - static_cast<long>(line.size()), log.end()), line);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashStop,
                         ::testing::Values(StopCase{"AtTheConfirmation", 0, {"info"}, false},
                                           StopCase{"AfterTheFirstBlock", 25,
                                                    Concat({{"info", "info"}, BlockWrite(0)}),
                                                    true},
                                           StopCase{"AfterTheLastBlock", 100,
                                                    Concat({{"info", "info"},
                                                            BlockWrite(0),
                                                            BlockWrite(0x1000),
                                                            BlockWrite(0x2000),
                                                            BlockWrite(kA2)}),
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });
