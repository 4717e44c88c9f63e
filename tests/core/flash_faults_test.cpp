// Updates against a controller that misbehaves: every run must end, and
// only a fully verified image may end with "Updated successful!".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/end_messages.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "image_builder.h"
#include "protocol/frames.h"
#include "support/dialog_harness.h"
#include "update/block_flash_engine.h"
#include "update/update_log.h"

namespace {

// Far above section 1, whose longest image here, four blocks, ends at 0x4000, so the sections
// never overlap.
constexpr uint32_t kA2 = 0x40000;

class FlashFaults : public DialogHarness {
 protected:
  // Clears what start-up sent and showed, so later counts and message checks cover only the
  // update.
  std::shared_ptr<EmulatedController> Connect() {
    auto c = PlugController();
    StartDialog();
    c->ClearRequests();
    view.ClearEvents();
    return c;
  }

  // Section 1 of `blocks` blocks, section 2 of one block.
  void Flash(uint32_t blocks) {
    SectionSpec one, two;
    one.version = 1;
    // Whole blocks of 4096 bytes put the block starts at 0, 0x1000, 0x2000 and so on, the
    // addresses the tests count by.
    one.data = PatternBytes(blocks * 4096, 1);
    two.version = 6;
    two.addr = kA2;
    two.data = PatternBytes(4096, 2);
    PressUpdate(WriteImage(BuildImage({one, two})));
  }

  // UINT32_MAX stands for any address. The requests are held in one local so that both iterators
  // belong to the same list.
  size_t Count(const EmulatedController& c, uint16_t command, uint32_t address = UINT32_MAX) {
    const auto requests = c.Requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const ControllerRequest& r) {
          return r.command == command && (address == UINT32_MAX || r.address == address);
        }));
  }

  // Checks the end of a run from the last message backwards: the advice, if this exit has one, is
  // taken off first, and the result must be the message before it.
  void ExpectEndedWith(const std::string& message, UpdateExit exit) {
    EXPECT_EQ(dlg->LastExit(), exit) << UpdateExitName(dlg->LastExit());
    std::vector<std::string> texts = view.MessageTexts();
    // A failure is followed by what to do next.
    const std::string next = AfterFailureMessage(exit, dlg->LastRunChangedController());
    if (!next.empty()) {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), next);
      texts.pop_back();
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), message);
    // However a run ends, it must leave the dialog ready for another: flag down, button enabled,
    // file closed.
    EXPECT_EQ(g_bUpdating, 0u);
    EXPECT_TRUE(view.ButtonEnabled());
    EXPECT_FALSE(g_fileImage.IsOpen());
  }
};

TEST_F(FlashFaults, UnansweredEraseEndsThePassAndFailsVerification) {
  auto c = Connect();
  c->DropReplies(CMD_ERASE);
  Flash(3);
  ExpectEndedWith("Updated failed!", UpdateExit::VerificationFailed);
  // One erase per pass, then the pass ends; nothing written.
  EXPECT_EQ(Count(*c, CMD_ERASE), 2u);
  // The image has four blocks in all, so a run that carried on after a silent erase would show
  // more erases, or writes here.
  EXPECT_EQ(Count(*c, CMD_WRITE_DATA), 0u);
  EXPECT_EQ(Count(*c, CMD_SET_INFO), 0u);
  EXPECT_EQ(Count(*c, CMD_FINISH), 0u);
}

TEST_F(FlashFaults, UnansweredFirstPieceSkipsTheBlockWhichVerificationCatches) {
  auto c = Connect();
  // 47 bytes is the data of one full write frame, so only the first piece of the block at 0x2000
  // loses its reply.
  c->DropRepliesIn(CMD_WRITE_DATA, AddressRange{0x2000, 47});
  Flash(4);
  ExpectEndedWith("Updated failed!", UpdateExit::VerificationFailed);
  EXPECT_EQ(Count(*c, CMD_WRITE_DATA, 0x2000), 1u);
  // A block goes out as 47 bytes, then 67 records of 60, then the last 29: 47 + 4020 = 4067 is
  // where that last piece would start.
  EXPECT_EQ(Count(*c, CMD_WRITE_DATA, 0x2000 + 4067), 0u) << "the rest of the block is skipped";
  EXPECT_EQ(Count(*c, CMD_ERASE, 0x3000), 1u) << "the pass goes on";
}

TEST_F(FlashFaults, NackedRecordIsSentAgain) {
  auto c = Connect();
  c->Nack(CMD_WRITE_RECORD, 1);
  Flash(1);
  ExpectEndedWith("Updated successful!", UpdateExit::Success);
  // Two blocks of 67 records make 134, and the single refused record adds one resend: 135.
  EXPECT_EQ(Count(*c, CMD_WRITE_RECORD), 2u * 67 + 1);
}

TEST_F(FlashFaults, RecordRefusedForeverEndsTheRun) {
  auto c = Connect();
  c->Nack(CMD_WRITE_RECORD, kAlways);
  Flash(2);
  ExpectEndedWith("Updated failed!", UpdateExit::WriteFailed);
  // All the attempts go to one record. A higher count would mean that the run went on to another
  // record or block after giving up.
  EXPECT_EQ(Count(*c, CMD_WRITE_RECORD), static_cast<size_t>(BlockFlashEngine::kRecordAttempts));
  EXPECT_EQ(Count(*c, CMD_FINISH), 0u);
}

// An update stays with the controller it was given for. Pulled out, the run
// ends at once; a controller put in at the same place meanwhile hears no
// request of it, and is the next update's.
TEST_F(FlashFaults, PulledControllerEndsTheRunAndItsSuccessorIsTheNextUpdates) {
  struct Case {
    const char* name;
    uint32_t pullAtRequest;  // 0: while the version is being confirmed
    uint16_t successor;      // plugged in at the same path then; 0: none
    bool changed;            // the run had erased or written something
  };
  const Case cases[] = {
      {"pulled mid-write", 100, 0, true},
      {"swapped for a 0x600D while confirming", 0, kProductNoVersionReport, false},
      {"swapped for another 0x3025 while confirming", 0, kProductReportsVersion, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDeviceState();
    auto pulled = Connect();
    std::shared_ptr<EmulatedController> successor;
    if (c.pullAtRequest != 0) pulled->UnplugAfterRequest(c.pullAtRequest);
    view.WhileMessageBoxOpen([&](const std::string& text) {
      if (c.pullAtRequest != 0 || text.rfind("firmware V", 0) != 0) return;
      backend.Unplug("sim:a");
      ControllerConfig config;
      config.productId = c.successor;
      successor = PlugController(config, "sim:a");
      dlg->OnDeviceChange(kDeviceRemoved, 0);
      dlg->OnDeviceChange(kDeviceArrived, 0);
    });
    Flash(4);
    view.WhileMessageBoxOpen({});
    ExpectEndedWith("Updated failed!", UpdateExit::ControllerGone);
    EXPECT_EQ(dlg->LastRunChangedController(), c.changed);
    const std::vector<std::string> texts = view.MessageTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind("The controller was unplugged.", 0), 0u) << texts.back();
    if (c.pullAtRequest != 0) {
      EXPECT_EQ(pulled->Requests().size(), c.pullAtRequest) << "nothing after it was gone";
      backend.Unplug("sim:a");
      continue;
    }
    // The pulled one heard the information request before the question.
    EXPECT_EQ(pulled->Requests().size(), 1u);
    ASSERT_TRUE(successor);
    for (const ControllerRequest& r : successor->Requests()) {
      EXPECT_TRUE(r.command == CMD_GET_VERSION || r.command == kRequeryCommand)
          << "the successor was sent command 0x" << std::hex << r.command;
    }

    successor->ClearRequests();
    view.ClearEvents();
    Flash(4);
    ExpectEndedWith("Updated successful!", UpdateExit::Success);
    EXPECT_TRUE(successor->Finished());
    backend.Unplug("sim:a");
  }
}

// Swapped during the wait before the finish command, when the busy flag is
// already clear: the removal ends the wait at once, and the newcomer, which
// arrives while the old update is still in its wait, hears nothing from it
// nor from its own identification until that update has ended.
TEST_F(FlashFaults, ControllerSwappedInTheFinishingWaitEndsItAndTheNewcomerHearsNothing) {
  auto pulled = Connect();
  std::shared_ptr<EmulatedController> successor;
  bool wokenInTheWait = false;
  size_t heardInTheWait = 0;
  SetProtocolSleepHook([&](uint32_t ms) {
    if (ms != GetProtocolTiming().finishDelayMs || successor) return;
    backend.Unplug("sim:a");
    successor = PlugController({}, "sim:a");
    queue.Invoke([&] {
      dlg->OnDeviceChange(kDeviceRemoved, 0);
      dlg->OnDeviceChange(kDeviceArrived, 0);
    });
    // The wait this hook stands for is woken, not left to run out.
    wokenInTheWait = ProtocolSleepWoken();
    heardInTheWait = successor->Requests().size();
  });
  Flash(2);
  SetProtocolSleepHook([](uint32_t) {});
  ASSERT_TRUE(successor);
  EXPECT_TRUE(wokenInTheWait);
  EXPECT_EQ(heardInTheWait, 0u) << "a request reached the newcomer during the old update";
  EXPECT_TRUE(successor->Requests().empty()) << "a request reached the newcomer";
  EXPECT_EQ(Count(*pulled, CMD_FINISH), 0u);
  ExpectEndedWith(QuietEndMessage(UpdateExit::Unfinished, dlg->m_FirmwareHeader),
                  UpdateExit::Unfinished);

  // Pressed again, the button identifies the newcomer first and updates it.
  view.ClearEvents();
  Flash(2);
  ExpectEndedWith("Updated successful!", UpdateExit::Success);
  EXPECT_TRUE(successor->Finished());
  ASSERT_FALSE(successor->Requests().empty());
  EXPECT_EQ(successor->Requests().front().command, CMD_GET_VERSION);
}

// The end of the update is checked as hard as its middle: an information
// record or a finish command that the controller does not answer with its
// own good reply leaves the update unfinished, never successful; the
// controller stays, and a plain rerun finishes it without writing.
TEST_F(FlashFaults, AnUnconfirmedLastStepIsNoSuccess) {
  struct Case {
    const char* name;
    uint16_t command;
    void (*fault)(EmulatedController&, uint16_t);
  };
  const Case cases[] = {
      {"record unanswered", CMD_SET_INFO,
       [](EmulatedController& c, uint16_t cmd) { c.DropReplies(cmd, 1); }},
      {"record acted on, reply lost", CMD_SET_INFO,
       [](EmulatedController& c, uint16_t cmd) { c.DropReplies(cmd, 1, true); }},
      {"record refused", CMD_SET_INFO, [](EmulatedController& c, uint16_t cmd) { c.Nack(cmd, 1); }},
      {"finish unanswered", CMD_FINISH,
       [](EmulatedController& c, uint16_t cmd) { c.DropReplies(cmd, 1); }},
      {"finish acted on, reply lost", CMD_FINISH,
       [](EmulatedController& c, uint16_t cmd) { c.DropReplies(cmd, 1, true); }},
      {"finish refused", CMD_FINISH, [](EmulatedController& c, uint16_t cmd) { c.Nack(cmd, 1); }},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->ClearRequests();
    view.ClearEvents();
    k.fault(*c, k.command);
    Flash(2);
    ExpectEndedWith(UnconfirmedEndMessage(), UpdateExit::Unfinished);
    const std::vector<std::string> texts = view.MessageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Updated successful!"), 0);
    EXPECT_FALSE(view.SuccessLabelVisible());
    if (k.command == CMD_SET_INFO) {
      EXPECT_EQ(Count(*c, CMD_FINISH), 0u) << "no finish after an unconfirmed record";
    }

    c->ClearFaults();
    c->ClearRequests();
    view.ClearEvents();
    Flash(2);
    ExpectEndedWith("Updated successful!", UpdateExit::Success);
    EXPECT_EQ(Count(*c, CMD_ERASE), 0u) << "the rerun compares and writes nothing";
  }
}

// Gone after the last block was read back: the firmware is in place but the
// update was never finished, so the controller stays in update mode. That
// is no success; plugged in again, a plain run finishes it.
TEST_F(FlashFaults, ControllerGoneBeforeTheFinishIsAnsweredIsNoSuccess) {
  StartDialog();
  // In the finishing wait, so that the finish command cannot be written.
  std::atomic<bool> pullInTheWait{false};
  SetProtocolSleepHook([&](uint32_t ms) {
    if (pullInTheWait && ms == GetProtocolTiming().finishDelayMs) backend.Unplug("sim:end");
  });
  enum class Pulled { AtTheRecord, InTheWait, AtTheFinish };
  for (const Pulled pulled : {Pulled::AtTheRecord, Pulled::InTheWait, Pulled::AtTheFinish}) {
    SCOPED_TRACE(pulled == Pulled::AtTheRecord ? "pulled at the information record"
                 : pulled == Pulled::InTheWait ? "pulled in the finishing wait"
                                               : "pulled at the finish command");
    auto c = std::make_shared<EmulatedController>();
    backend.Plug(c, "sim:end");
    dlg->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
    c->ClearRequests();
    view.ClearEvents();
    if (pulled == Pulled::AtTheRecord) c->UnplugAtCommand(CMD_SET_INFO);
    if (pulled == Pulled::AtTheFinish) c->UnplugAtCommand(CMD_FINISH);
    pullInTheWait = pulled == Pulled::InTheWait;
    Flash(2);
    pullInTheWait = false;

    const std::vector<std::string> texts = view.MessageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Updated successful!"), 0);
    ExpectEndedWith(QuietEndMessage(UpdateExit::Unfinished, dlg->m_FirmwareHeader),
                    UpdateExit::Unfinished);
    EXPECT_FALSE(view.SuccessLabelVisible());
    EXPECT_FALSE(c->Finished());
    // Nothing is sent after the information record to a controller gone.
    if (pulled == Pulled::AtTheRecord) {
      EXPECT_EQ(Count(*c, CMD_FINISH), 0u);
    }

    dlg->OnDeviceChange(kDeviceRemoved, 0);
    backend.Plug(c, "sim:end");
    dlg->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
    c->ClearRequests();
    view.ClearEvents();
    Flash(2);
    ExpectEndedWith("Updated successful!", UpdateExit::Success);
    EXPECT_TRUE(c->Finished());
    EXPECT_EQ(Count(*c, CMD_ERASE), 0u) << "the blocks written before are kept";
    backend.Unplug("sim:end");
    dlg->OnDeviceChange(kDeviceRemoved, 0);
    WaitIdle();
  }
}

TEST_F(FlashFaults, ReplyAnEarlierRunGaveUpOnIsNotTakenForAnAnswer) {
  auto c = Connect();
  // The finish command's reply comes after its reads gave up: unfinished,
  // unless a slow machine read it in time after all.
  c->SetReplyDelay(CMD_FINISH, 50);
  Flash(2);
  EXPECT_TRUE(dlg->LastExit() == UpdateExit::Unfinished || dlg->LastExit() == UpdateExit::Success)
      << UpdateExitName(dlg->LastExit());

  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  c->ClearFaults();
  c->ClearRequests();
  view.ClearEvents();
  Flash(2);
  ExpectEndedWith("Updated successful!", UpdateExit::Success);
  // Taken for the reply to a later request, it would have made an equal
  // block look different and be written again.
  EXPECT_EQ(Count(*c, CMD_ERASE), 0u);
}

TEST_F(FlashFaults, StaleRepliesOfOtherCommandsAreSkipped) {
  auto c = Connect();
  // A reply names the command it answers, so these three can be passed over until the right one
  // comes.
  c->QueueStaleReplies(CMD_ERASE, 3, CMD_WRITE_DATA);
  Flash(1);
  ExpectEndedWith("Updated successful!", UpdateExit::Success);
}

TEST_F(FlashFaults, WrongAddressInCrcRepliesIsNeverTakenAsAMatch) {
  auto c = Connect();
  c->WrongBlockCrcAddress();
  Flash(3);
  // The data itself was written without a fault, but a CRC reported for another address proves
  // nothing about the block asked for.
  ExpectEndedWith("Updated failed!", UpdateExit::VerificationFailed);
}

TEST_F(FlashFaults, HeadBlocksAreVerifiedEvenWhenTheHeadCommandIsUnanswered) {
  {
    SCOPED_TRACE("head blocks equal");
    auto c = Connect();
    c->DropReplies(CMD_SAVE_HEAD);
    Flash(3);
    ExpectEndedWith("Updated successful!", UpdateExit::Success);
    EXPECT_EQ(Count(*c, CMD_BLOCK_CRC, 0), 2u);
    EXPECT_EQ(Count(*c, CMD_BLOCK_CRC, 0x1000), 2u);
    backend.Unplug("sim:a");
  }
  {
    SCOPED_TRACE("head block differs");
    ResetDeviceState();
    view.ClearEvents();
    auto c = PlugController({}, "sim:b");
    dlg->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
    c->ClearRequests();
    c->DropReplies(CMD_SAVE_HEAD);
    c->DropRepliesIn(CMD_WRITE_DATA, AddressRange{0, 47});
    Flash(3);
    ExpectEndedWith("Updated failed!", UpdateExit::VerificationFailed);
    EXPECT_EQ(Count(*c, CMD_SET_INFO), 0u);
  }
}

}  // namespace
