// The read-only survey behind plan and verify: its verdict for each block
// against what the emulated controller's flash really holds, the requests
// it sends (never one that changes the controller), how it ends when the
// controller or the image is wrong, and the cost it predicts against what
// an update then really sends.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "device/device_state.h"
#include "image_builder.h"
#include "protocol/frames.h"
#include "support/broken_images.h"
#include "support/dialog_harness.h"
#include "update/block_survey.h"
#include "update/update_cost.h"

namespace {

constexpr uint32_t kA2 = 0x40000;
constexpr uint32_t kA3 = 0x20000;

constexpr auto& Section = PatternSection;

// Two sections for controllers that report two version numbers; a third
// for those that report one.
std::vector<uint8_t> TestImage(uint32_t s1Size) {
  return BuildImage(
      {Section(1, 0, s1Size, 1), Section(6, kA2, 4096, 2), Section(7, kA3, 2 * 4096 + 100, 3)});
}

std::vector<uint32_t> Addresses(const BlockSurvey& survey, bool differingOnly) {
  std::vector<uint32_t> out;
  for (const SurveyedBlock& b : survey.blocks) {
    if (!differingOnly || !b.Matches()) out.push_back(b.address);
  }
  return out;
}

std::map<uint16_t, uint64_t> RequestKinds(const EmulatedController& c) {
  std::map<uint16_t, uint64_t> kinds;
  for (const ControllerRequest& r : c.Requests()) ++kinds[r.command];
  return kinds;
}

// What a survey may send: the information request and block CRC requests.
void ExpectOnlyReadingRequests(const EmulatedController& c) {
  for (const ControllerRequest& r : c.Requests()) {
    EXPECT_TRUE(r.command == CMD_GET_INFO || r.command == CMD_BLOCK_CRC)
        << "request 0x" << std::hex << r.command << " at 0x" << r.address;
  }
}

class Survey : public DialogHarness {
 protected:
  std::shared_ptr<EmulatedController> Connect(const ControllerConfig& config = {}) {
    auto c = PlugController(config);
    StartDialog();
    c->ClearRequests();
    return c;
  }
  BlockSurvey Run(const std::string& path) {
    BinaryFile file;
    EXPECT_TRUE(file.Open(path, BinaryFile::Mode::Read)) << file.LastError();
    return SurveyBlocks(dlg->m_Hid, file, dlg->m_bSingleVersion != 0);
  }
};

struct LayoutCase {
  const char* name;
  ControllerConfig config;
  uint32_t s1Size;
  std::vector<uint32_t> blocks;  // addresses the survey must compare, in order
  uint64_t firstFileOffset;
};

std::vector<LayoutCase> LayoutCases() {
  ControllerConfig twoNumbers;
  ControllerConfig oneNumber;
  oneNumber.singleNumberForm = true;
  oneNumber.single = 0x12;
  ControllerConfig reserved;
  reserved.reservedSize = 8192;
  return {
      {"TwoSection", twoNumbers, 3 * 4096, {0, 0x1000, 0x2000, kA2}, 28},
      {"ThirdSection", oneNumber, 4096, {kA3, kA3 + 0x1000, kA3 + 0x2000}, 84 + 4096 + 4096},
      // The reserved area is left out of section 1, as an update leaves it.
      {"ReservedArea", reserved, 5 * 4096, {0, 0x1000, 0x2000, kA2}, 28 + 8192},
  };
}

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class SurveyLayouts : public Survey, public ::testing::WithParamInterface<LayoutCase> {};

// A fresh controller differs everywhere; after an update every block
// matches; one byte changed in the flash is exactly one block that differs.
TEST_P(SurveyLayouts, VerdictsFollowWhatTheFlashHolds) {
  const LayoutCase& param = GetParam();
  auto c = Connect(param.config);
  const std::string image = WriteImage(TestImage(param.s1Size));

  BlockSurvey fresh = Run(image);
  ASSERT_EQ(fresh.end, SurveyEnd::Complete);
  EXPECT_EQ(Addresses(fresh, false), param.blocks);
  EXPECT_EQ(Addresses(fresh, true), param.blocks);
  EXPECT_EQ(fresh.blocks.front().fileOffset, param.firstFileOffset);
  EXPECT_EQ(RequestKinds(*c), (std::map<uint16_t, uint64_t>{{CMD_GET_INFO, 1},
                                                            {CMD_BLOCK_CRC, param.blocks.size()}}));

  PressUpdate(image);
  ASSERT_EQ(dlg->LastExit(), UpdateExit::Success);
  // As a new run of plan or verify would: the update forgot the layout.
  dlg->IdentifyDevice();
  WaitIdle();
  c->ClearRequests();
  const BlockSurvey flashed = Run(image);
  ASSERT_EQ(flashed.end, SurveyEnd::Complete);
  EXPECT_EQ(Addresses(flashed, false), param.blocks);
  EXPECT_EQ(flashed.BlocksToWrite(), 0u);
  EXPECT_EQ(CostOfUpdate(flashed, 2).bytesToWrite, 0u);
  ExpectOnlyReadingRequests(*c);

  const uint32_t corrupted = param.blocks[1];
  const std::vector<uint8_t> flash = c->Flash();
  c->LoadFlash(corrupted + 100, {static_cast<uint8_t>(~flash[corrupted + 100])});
  c->ClearRequests();
  const BlockSurvey damaged = Run(image);
  ASSERT_EQ(damaged.end, SurveyEnd::Complete);
  EXPECT_EQ(Addresses(damaged, true), std::vector<uint32_t>{corrupted});
  ExpectOnlyReadingRequests(*c);
}

INSTANTIATE_TEST_SUITE_P(, SurveyLayouts, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The survey's cost against what an update then sends, request by request,
// and the protocol waits it sleeps: on a fresh controller, on one that
// holds all but one block, and on one that does not report its version
// (asked for its information once, not twice).
TEST_F(Survey, PredictedRequestsAreTheOnesAnUpdateSends) {
  struct Case {
    const char* name;
    uint16_t product;
    bool flashFirst;
  };
  for (const Case& k : {Case{"fresh", kProductReportsVersion, false},
                        Case{"one block", kProductReportsVersion, true},
                        Case{"no version", kProductNoVersionReport, false}}) {
    SCOPED_TRACE(k.name);
    ResetDeviceState();
    ControllerConfig config;
    config.productId = k.product;
    auto c = PlugController(config, std::string("sim:") + k.name);
    StartDialog();
    const std::string image = WriteImage(TestImage(3 * 4096), std::string(k.name) + ".dat");
    if (k.flashFirst) {
      PressUpdate(image);
      ASSERT_EQ(dlg->LastExit(), UpdateExit::Success);
      c->LoadFlash(0x2000, {0x00});
    }
    const BlockSurvey survey = Run(image);
    ASSERT_EQ(survey.end, SurveyEnd::Complete);
    const UpdateCost cost = CostOfUpdate(survey, g_bPid3025 != 0 ? 2 : 1);
    EXPECT_EQ(cost.blocksToWrite, k.flashFirst ? 1u : 4u);

    c->ClearRequests();
    const size_t sleepsBefore = Sleeps().size();
    PressUpdate(image);
    ASSERT_EQ(dlg->LastExit(), UpdateExit::Success);
    std::map<uint16_t, uint64_t> predicted = {{CMD_GET_INFO, cost.infoRequests},
                                              {CMD_BLOCK_CRC, cost.blockCrcRequests},
                                              {CMD_ERASE, cost.eraseRequests},
                                              {CMD_WRITE_DATA, cost.dataRequests},
                                              {CMD_WRITE_RECORD, cost.recordRequests},
                                              {CMD_SAVE_HEAD, 1},
                                              {CMD_SET_INFO, 1},
                                              {CMD_FINISH, 1}};
    std::erase_if(predicted, [](const auto& kind) { return kind.second == 0; });
    EXPECT_EQ(RequestKinds(*c), predicted);
    EXPECT_EQ(cost.Requests(), c->Requests().size());
    const std::vector<uint32_t> sleeps = Sleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin() + static_cast<ptrdiff_t>(sleepsBefore), sleeps.end(),
                              uint64_t{0}),
              cost.fixedWaitMs);
    backend.Unplug(std::string("sim:") + k.name);
  }
}

struct EndCase {
  const char* name;
  ControllerConfig config;
  std::function<void(EmulatedController&)> fault;
  uint32_t s1Size;
  SurveyEnd end;
  std::vector<uint32_t> compared;  // blocks with a verdict before the end
  uint32_t unanswered;             // NoBlockCrc only
};

std::vector<EndCase> EndCases() {
  ControllerConfig eraseUnit0;
  eraseUnit0.eraseUnitSize = 0;
  ControllerConfig bigReserve;
  bigReserve.reservedSize = 4 * 4096;
  const std::vector<uint32_t> all = {0, 0x1000, 0x2000, kA2};
  return {
      {"PulledOutMidSurvey",
       {},
       [](EmulatedController& c) { c.UnplugAfterRequest(3); },
       3 * 4096,
       SurveyEnd::NoBlockCrc,
       {0},
       0x1000},
      {"CrcNeverAnswered",
       {},
       [](EmulatedController& c) { c.DropReplies(CMD_BLOCK_CRC); },
       3 * 4096,
       SurveyEnd::NoBlockCrc,
       {},
       0},
      {"CrcRefused",
       {},
       [](EmulatedController& c) { c.Nack(CMD_BLOCK_CRC, kAlways); },
       3 * 4096,
       SurveyEnd::NoBlockCrc,
       {},
       0},
      // A CRC for another block must never count as this block's.
      {"CrcForAnotherBlock",
       {},
       [](EmulatedController& c) { c.WrongBlockCrcAddress(); },
       3 * 4096,
       SurveyEnd::NoBlockCrc,
       {},
       0},
      // A left-over reply before the real one is skipped.
      {"StaleReplyFirst",
       {},
       [](EmulatedController& c) { c.QueueStaleReplies(CMD_BLOCK_CRC, 1, CMD_BLOCK_CRC); },
       3 * 4096,
       SurveyEnd::Complete,
       all,
       0},
      {"LateReply",
       {},
       [](EmulatedController& c) { c.FaultAtRequest(3, RequestFault::LateReply); },
       3 * 4096,
       SurveyEnd::Complete,
       all,
       0},
      {"NoInformation",
       {},
       [](EmulatedController& c) { c.DropReplies(CMD_GET_INFO); },
       3 * 4096,
       SurveyEnd::NoControllerInfo,
       {},
       0},
      {"EraseUnitZero", eraseUnit0, nullptr, 3 * 4096, SurveyEnd::EraseUnitUnsupported, {}, 0},
      {"ReservedLargerThanSection",
       bigReserve,
       nullptr,
       3 * 4096,
       SurveyEnd::ReservedTooLarge,
       {},
       0},
      {"SectionOneEmpty", {}, nullptr, 0, SurveyEnd::SectionOneEmpty, {}, 0},
  };
}

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class SurveyEnds : public Survey, public ::testing::WithParamInterface<EndCase> {};

// Every end but a complete one leaves no verdict for the blocks it did not
// reach, and none sends anything that changes the controller.
TEST_P(SurveyEnds, EndsWithoutAFalseVerdict) {
  const EndCase& param = GetParam();
  auto c = Connect(param.config);
  if (param.fault) param.fault(*c);
  const BlockSurvey survey = Run(WriteImage(TestImage(param.s1Size)));
  EXPECT_EQ(survey.end, param.end);
  EXPECT_EQ(Addresses(survey, false), param.compared);
  EXPECT_EQ(Addresses(survey, true), param.compared) << "a fresh controller matches nowhere";
  if (param.end == SurveyEnd::NoBlockCrc) {
    EXPECT_EQ(survey.unanswered.address, param.unanswered);
  }
  ExpectOnlyReadingRequests(*c);
  if (param.end == SurveyEnd::SectionOneEmpty) {
    EXPECT_TRUE(c->Requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(, SurveyEnds, ::testing::ValuesIn(EndCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused image is refused before the controller hears anything.
TEST_F(Survey, RefusedImagesSendNothing) {
  auto c = Connect();
  int index = 0;
  for (const BrokenImage& image : BrokenImages()) {
    if (image.thirdSectionLayout) continue;  // this controller takes two sections
    SCOPED_TRACE(image.name);
    const BlockSurvey survey = Run(WriteImage(image.bytes, "broken" + std::to_string(index++)));
    EXPECT_EQ(survey.end, SurveyEnd::ImageRefused);
    EXPECT_NE(survey.problem, ImageProblem::None);
    EXPECT_TRUE(survey.blocks.empty());
    EXPECT_TRUE(c->Requests().empty());
  }
}

}  // namespace
