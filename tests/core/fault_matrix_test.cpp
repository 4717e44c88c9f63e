// Every request of a small two-section update meets every fault in turn.
// Each run must end by itself and may say "Updated successful!" only when
// the controller's flash holds the image, which this test checks on its
// own, and it answered the end of the update; a plain run afterwards must
// then repair the controller, rewriting only the blocks that are still
// wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/end_messages.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "image_builder.h"
#include "protocol/frames.h"
#include "support/dialog_harness.h"
#include "update/update_exit.h"

namespace {

constexpr uint32_t kA2 = 0x40000;
constexpr const char* kPath = "sim:matrix";

const char* FaultName(RequestFault fault) {
  switch (fault) {
    case RequestFault::LoseRequest:
      return "no reply";
    case RequestFault::LoseReply:
      return "no reply after acting";
    case RequestFault::OtherCommand:
      return "another command code";
    case RequestFault::Nack:
      return "nack";
    case RequestFault::Unplug:
      return "unplug";
    case RequestFault::LateReply:
      return "late reply";
  }
  return "?";
}

struct Tally {
  int runs = 0;
  int successes = 0;
  int failures = 0;
  int falseSuccesses = 0;
  int repaired = 0;
  std::map<std::string, int> exits;
  std::map<std::string, int> failuresByFault;
};

class FaultMatrix : public DialogHarness {
 protected:
  FaultMatrix() {
    // The emulated controller answers as soon as it is written to, so an
    // unanswered read need not wait; the long waits are only recorded, as
    // in every test of the dialog.
    ProtocolTiming timing;
    timing.readTimeoutMs = 0;
    SetProtocolTiming(timing);
    // Section 1 ends inside its second block.
    m_one.version = 1;
    m_one.data = PatternBytes(4096 + 1000, 1);
    m_two.version = 6;
    m_two.addr = kA2;
    m_two.data = PatternBytes(4096, 2);
    const std::vector<uint8_t> image = BuildImage({m_one, m_two});
    m_image = WriteImage(image);
    // What each written block holds: section 1's second block runs on into
    // header 2 and section 2, as the file does.
    auto block = [&](size_t offset) {
      std::vector<uint8_t> bytes(4096, 0x00);
      std::copy_n(image.begin() + static_cast<long>(offset),
                  std::min<size_t>(4096, image.size() - offset), bytes.begin());
      return bytes;
    };
    m_blocks = {{0, block(28)}, {0x1000, block(28 + 4096)}, {kA2, block(56 + 4096 + 1000)}};
  }

  // Blocks whose flash differs from what the image puts there.
  size_t StaleBlocks(const EmulatedController& c) const {
    const std::vector<uint8_t> flash = c.Flash();
    return static_cast<size_t>(std::count_if(m_blocks.begin(), m_blocks.end(), [&](const auto& b) {
      return !std::equal(b.second.begin(), b.second.end(), flash.begin() + b.first);
    }));
  }

  static size_t Erases(const EmulatedController& c) {
    const std::vector<ControllerRequest> requests = c.Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [](const auto& r) { return r.command == CMD_ERASE; }));
  }

  // A controller as users have it: older firmware in both sections.
  static std::shared_ptr<EmulatedController> OldController() {
    auto c = std::make_shared<EmulatedController>();
    c->LoadFlash(0, PatternBytes(2 * 4096, 77));
    c->LoadFlash(kA2, PatternBytes(4096, 78));
    return c;
  }

  bool FlashHoldsImage(const EmulatedController& c) const {
    const std::vector<uint8_t> flash = c.Flash();
    return std::equal(m_one.data.begin(), m_one.data.end(), flash.begin()) &&
           std::equal(m_two.data.begin(), m_two.data.end(), flash.begin() + kA2);
  }

  void Connect(const std::shared_ptr<EmulatedController>& c) {
    backend.Plug(c, kPath);
    dlg->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
  }

  void Disconnect() {
    backend.Unplug(kPath);
    dlg->OnDeviceChange(kDeviceRemoved, 0);
    WaitIdle();
  }

  // Presses the button; false when the run has not ended within the bound
  // (a normal run here takes milliseconds).
  bool RunUpdate() {
    view.ClearEvents();
    view.ChooseFile(m_image);
    dlg->OnBnClickedUsbUpdate();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    queue.PumpUntil(
        [&] { return dlg->RunningThreads() == 0 || std::chrono::steady_clock::now() > deadline; });
    return dlg->RunningThreads() == 0;
  }

  // After a failure the user is told what the controller holds; "nothing
  // was written" only where its flash is untouched.
  void ExpectTruthfulAdvice(const EmulatedController& c) {
    const std::vector<std::string> texts = view.MessageTexts();
    const std::string nothing = AfterFailureMessage(dlg->LastExit(), false);
    const std::string part = AfterFailureMessage(dlg->LastExit(), true);
    const bool saidNothing = std::find(texts.begin(), texts.end(), nothing) != texts.end();
    const bool saidPart = std::find(texts.begin(), texts.end(), part) != texts.end();
    if (dlg->LastExit() == UpdateExit::Unfinished) {
      // Read back whole: the one piece of advice is to run it again.
      EXPECT_TRUE(saidNothing && saidPart) << "an unfinished update says to run it again";
      return;
    }
    const std::string failedText = "Updated failed!";
    if (std::find(texts.begin(), texts.end(), failedText) == texts.end()) {
      EXPECT_FALSE(saidNothing || saidPart) << "advice after a failure only";
      return;
    }
    EXPECT_NE(saidNothing, saidPart) << "one piece of advice after \"Updated failed!\"";
    if (saidNothing) {
      EXPECT_EQ(Erases(c), 0u);
      EXPECT_EQ(c.Flash(), OldController()->Flash()) << "said nothing was written";
    }
  }

  bool SaidSuccess() {
    const std::vector<std::string> texts = view.MessageTexts();
    const bool said = !texts.empty() && texts.back() == "Updated successful!";
    EXPECT_EQ(said, dlg->LastExit() == UpdateExit::Success) << UpdateExitName(dlg->LastExit());
    return said;
  }

  // A worker that never ends cannot be stopped; the counts so far are the
  // useful part of the report.
  [[noreturn]] static void AbortOnHang(const Tally& tally, RequestFault fault, uint32_t k) {
    std::fprintf(stderr, "hang: fault '%s' at request %u did not end (after %d runs)\n",
                 FaultName(fault), k, tally.runs);
    std::abort();
  }

  SectionSpec m_one, m_two;
  std::string m_image;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_blocks;
};

TEST_F(FaultMatrix, NoFaultEndsInFalseSuccessOrHangAndARerunRepairs) {
  // The fault-free run gives the requests to go through.
  StartDialog();
  auto reference = OldController();
  Connect(reference);
  reference->ClearRequests();
  ASSERT_TRUE(RunUpdate());
  ASSERT_TRUE(SaidSuccess());
  ASSERT_TRUE(FlashHoldsImage(*reference));
  const std::vector<ControllerRequest> requests = reference->Requests();
  const auto requestCount = static_cast<uint32_t>(requests.size());
  Disconnect();

  Tally tally;
  for (RequestFault fault :
       {RequestFault::LoseRequest, RequestFault::LoseReply, RequestFault::OtherCommand,
        RequestFault::Nack, RequestFault::Unplug, RequestFault::LateReply}) {
    for (uint32_t k = 1; k <= requestCount; ++k) {
      SCOPED_TRACE(std::string(FaultName(fault)) + " at request " + std::to_string(k));
      auto c = OldController();
      Connect(c);
      c->ClearRequests();
      c->FaultAtRequest(k, fault);

      ++tally.runs;
      if (!RunUpdate()) AbortOnHang(tally, fault, k);
      ++tally.exits[UpdateExitName(dlg->LastExit())];
      if (SaidSuccess()) {
        ++tally.successes;
        if (!FlashHoldsImage(*c)) {
          ++tally.falseSuccesses;
          ADD_FAILURE() << "success reported for a flash that differs from the image";
        }
      } else {
        ++tally.failures;
        ++tally.failuresByFault[FaultName(fault)];
        ExpectTruthfulAdvice(*c);
      }
      ASSERT_EQ(g_bUpdating, 0u) << "a run must leave the dialog ready for the next";
      // Whatever goes wrong with the information record or the finish
      // command, the controller did not confirm the end.
      const uint16_t command = requests[k - 1].command;
      if (command == CMD_SET_INFO || command == CMD_FINISH) {
        EXPECT_EQ(dlg->LastExit(), UpdateExit::Unfinished) << UpdateExitName(dlg->LastExit());
      }

      if (fault == RequestFault::Unplug) {
        // The controller left the bus; the user plugs it in again.
        dlg->OnDeviceChange(kDeviceRemoved, 0);
        WaitIdle();
        Connect(c);
      }
      if (fault == RequestFault::LateReply) {
        // The user presses again after a moment, not within milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLateReplyMs));
      }
      c->ClearFaults();
      c->ClearRequests();
      const size_t stale = StaleBlocks(*c);
      if (!RunUpdate()) AbortOnHang(tally, fault, k);
      if (SaidSuccess() && FlashHoldsImage(*c)) {
        ++tally.repaired;
      } else {
        ADD_FAILURE() << "a fault-free run after the fault did not write the image (exit "
                      << UpdateExitName(dlg->LastExit()) << ")";
      }
      EXPECT_EQ(Erases(*c), stale) << "the plain run rewrites only the blocks still wrong";
      Disconnect();
    }
  }

  std::printf(
      "fault matrix: %u requests x 6 faults = %d runs: %d successes, %d failures, "
      "%d false successes, no hangs (a hang aborts); %d of %d repaired by a plain run\n",
      requestCount, tally.runs, tally.successes, tally.failures, tally.falseSuccesses,
      tally.repaired, tally.runs);
  for (const auto& [exit, count] : tally.exits) {
    std::printf("  ended %-22s %d\n", exit.c_str(), count);
  }
  for (const auto& [fault, count] : tally.failuresByFault) {
    std::printf("  failed on %-22s %d\n", fault.c_str(), count);
  }
  EXPECT_EQ(tally.falseSuccesses, 0);
  EXPECT_EQ(tally.repaired, tally.runs);
  // Many faults are absorbed (records are sent again, stray replies are
  // skipped), but each kind must end some runs, or it never reached the
  // host.
  EXPECT_EQ(tally.failuresByFault.size(), 6u);
}

}  // namespace
