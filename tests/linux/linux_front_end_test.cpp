// The front ends on the real hidraw backend, with the emulated controller
// behind an emulated hidraw node.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "platform/linux/hidraw_backend.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"
#include "sim/sim_presets.h"
#include "support/child_process.h"
#include "support/dialog_harness.h"
#include "support/recording_view.h"
#include "support/throwaway_keys.h"
#include "umockdev_controller.h"
#include "update/exit_codes.h"

namespace {

TEST(LinuxFrontEnd, CliFlashWritesTheWholeImage) {
  HidrawTestbed bed;
  auto controller = MakeSimulatedController(kProductReportsVersion);
  AddController(bed, controller);

  const ChildResult r =
      RunChild({KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  ASSERT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("Updated successful!"), std::string::npos);

  std::string why;
  EXPECT_TRUE(FlashHoldsImage(*controller, KORVEX_SAMPLE_IMAGE, true, &why)) << why;
  EXPECT_TRUE(controller->Finished());
}

// Through the real hidraw backend: a signed image is written after its
// signer is named; a changed one is refused before the controller hears a
// word of the update.
TEST(LinuxFrontEnd, CliFlashChecksTheSignatureBeforeTheController) {
  if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
  const std::string dir = MakeTempDirectory("korvex-linux-signed");
  ThrowawayKey maker(dir + "/secret", "maker");
  ASSERT_TRUE(maker.Made());
  maker.InstallInto(dir + "/config/korvex-update/keys", "Korvex.pub");
  const std::string image = dir + "/fw.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, image);
  ASSERT_TRUE(maker.Sign(image));
  const std::vector<std::string> env = {"LANG=C", "XDG_CONFIG_HOME=" + dir + "/config",
                                        "XDG_STATE_HOME=" + dir + "/state"};
  HidrawTestbed bed;
  auto controller = MakeSimulatedController(kProductReportsVersion);
  AddController(bed, controller);

  WriteText(image, ReadText(image) + "x");
  ChildResult r = RunChild({KORVEX_CLI_PATH, "flash", "--yes", image}, {}, env);
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
  EXPECT_NE(r.out.find("does not verify"), std::string::npos) << r.out;
  for (const ControllerRequest& request : controller->Requests()) {
    EXPECT_NE(request.command, CMD_ERASE);
    EXPECT_NE(request.command, CMD_WRITE_DATA);
  }

  std::filesystem::remove(image);
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, image);
  r = RunChild({KORVEX_CLI_PATH, "flash", "--yes", image}, {}, env);
  ASSERT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("Signed by Korvex (key "), std::string::npos) << r.out;
  std::string why;
  EXPECT_TRUE(FlashHoldsImage(*controller, KORVEX_SAMPLE_IMAGE, true, &why)) << why;
  std::filesystem::remove_all(dir);
}

// A trace taken through the real hidraw backend plays back as the
// controller it was taken from: the same requests, the same end.
TEST(LinuxFrontEnd, TraceThroughHidrawReplaysToTheSameStream) {
  const std::string recorded =
      ::testing::TempDir() + "korvex-hidraw-trace-" + std::to_string(getpid()) + ".jsonl";
  std::vector<Report> live;
  {
    HidrawTestbed bed;
    EmulatedHidraw& node = AddController(bed, MakeSimulatedController(kProductReportsVersion));
    const ChildResult r =
        RunChild({KORVEX_CLI_PATH, "--trace", recorded, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {},
                 {"LANG=C"});
    ASSERT_EQ(r.exitCode, kExitOk) << r.out << r.err;
    live = node.Writes();
  }
  const std::string replayed =
      ::testing::TempDir() + "korvex-replayed-trace-" + std::to_string(getpid()) + ".jsonl";
  const ChildResult r = RunChild({KORVEX_CLI_PATH, "--simulate-from", recorded, "--replay-fast",
                                  "--trace", replayed, "flash", "--yes", KORVEX_SAMPLE_IMAGE},
                                 {}, {"LANG=C"});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("Updated successful!"), std::string::npos);

  // The replay's requests, from its own trace, are the ones the node took.
  std::ifstream in(replayed);
  std::vector<std::string> sent;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"dir\":\"out\",\"data\":\"");
    if (at != std::string::npos) sent.push_back(line.substr(at + 20, 128));
  }
  ASSERT_EQ(sent.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    char hex[129] = {};
    for (size_t b = 0; b < 64; ++b) std::snprintf(hex + 2 * b, 3, "%02x", live[i][b + 1]);
    EXPECT_EQ(sent[i], hex) << "request " << i + 1;
  }
}

// hidraw is not exclusive: another program holding the controller's node is
// named before the update starts, and the update goes on.
TEST(LinuxFrontEnd, CliFlashNamesAnotherProgramThatHoldsTheController) {
  HidrawTestbed bed;
  EmulatedHidraw& node = AddController(bed, MakeSimulatedController(kProductReportsVersion));
  const int held = open(node.DevNode().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const ChildResult r =
      RunChild({KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  close(held);
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.err.find("Warning: the controller is also open in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << r.err;
}

TEST(LinuxFrontEnd, CliFlashEndsPromptlyWhenTheControllerIsPulledOut) {
  HidrawTestbed bed;
  auto controller = MakeSimulatedController(kProductReportsVersion);
  controller->UnplugAfterRequest(300);
  AddController(bed, controller);

  const auto start = std::chrono::steady_clock::now();
  const ChildResult r =
      RunChild({KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(r.out.find("Updated failed!"), std::string::npos) << r.out << r.err;
  // A guard against a hang, not a speed check: reads of a removed node fail
  // at once, so no 200 ms time-outs pile up.
  EXPECT_LT(elapsed, std::chrono::seconds(60));
}

// SIGTERM mid-write through the hidraw backend: the update stops between
// requests and says so, and the same command run again repairs the
// controller, as the message promises.
TEST(LinuxFrontEnd, CliFlashInterruptedAndRunAgain) {
  HidrawTestbed bed;
  auto controller = MakeSimulatedController(kProductReportsVersion);
  controller->SetReplyDelay(2);
  AddController(bed, controller);
  const std::vector<std::string> flash = {KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE};

  const ChildResult stopped = RunChildSteps(flash,
                                            {{"progress",
                                              [](int pid) {
                                                kill(pid, SIGTERM);
                                                return std::string();
                                              }}},
                                            {"LANG=C"});
  EXPECT_EQ(stopped.exitCode, kExitInterrupted) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("Interrupted: the controller holds part of the new firmware; run the "
                             "same command again"),
            std::string::npos)
      << stopped.err;
  EXPECT_FALSE(controller->Finished());

  const ChildResult again = RunChild(flash, {}, {"LANG=C"});
  EXPECT_EQ(again.exitCode, kExitOk) << again.out << again.err;
  std::string why;
  EXPECT_TRUE(FlashHoldsImage(*controller, KORVEX_SAMPLE_IMAGE, true, &why)) << why;
  EXPECT_TRUE(controller->Finished());
}

// Plugs a successor in while the program under test is held stopped: the
// test bed's "add" event must not go to a program that has just ended
// (umockdev aborts the test on a listener that is gone). A program that
// ended before it could be held has nothing left to send, so then there is
// no plug to make; false says so.
bool PlugWhileTheProgramIsHeld(const std::function<void()>& plug) {
  const std::vector<int> children = ChildrenOf(getpid());
  if (children.size() != 1 || kill(children[0], SIGSTOP) != 0) return false;
  const int pid = children[0];
  auto state = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 'X' : line[close + 2];
  };
  char now = state();
  while (now != 'T' && now != 't' && now != 'Z' && now != 'X') {
    std::this_thread::yield();
    now = state();
  }
  const bool held = now == 'T' || now == 't';
  if (held) plug();
  kill(pid, SIGCONT);
  return held;
}

// Pulled out mid-update, and another controller plugged in at once into the
// same port, where it gets the same node: the update ends there as failed,
// and the newcomer hears nothing of it.
TEST(LinuxFrontEnd, CliFlashEndsWhenItsControllerIsSwappedAndLeavesTheNewOneAlone) {
  for (const uint32_t pullAt : {30u, 60u, 120u}) {
    SCOPED_TRACE("pulled at request " + std::to_string(pullAt));
    HidrawTestbed bed;
    auto pulled = MakeSimulatedController(kProductReportsVersion);
    pulled->UnplugAfterRequest(pullAt);
    EmulatedHidraw& node = AddController(bed, pulled, {"1-1", "P1"});
    auto successor = MakeSimulatedController(kProductNoVersionReport);
    std::thread swap([&] {
      if (node.WaitForUnplug(60000)) {
        PlugWhileTheProgramIsHeld([&] { AddController(bed, successor, {"1-1", "N1", 0}); });
      }
    });
    const ChildResult r =
        RunChild({KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
    swap.join();
    EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
    EXPECT_NE(r.out.find("Updated failed!"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("The controller was unplugged."), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
    for (const ControllerRequest& q : successor->Requests()) {
      EXPECT_TRUE(q.command == CMD_GET_VERSION || q.command == kRequeryCommand)
          << "the newcomer was sent command 0x" << std::hex << q.command;
    }
  }
}

// Pulled once the information record is sent, in the wait before the
// finish command, with a newcomer plugged into the same port at once: the
// update ends unfinished, the finish command goes nowhere, and the
// newcomer hears nothing, not even the version query of its arrival.
TEST(LinuxFrontEnd, CliFlashPulledInTheFinishingWaitLeavesTheNewcomerAlone) {
  HidrawTestbed bed;
  auto pulled = MakeSimulatedController(kProductReportsVersion);
  EmulatedHidraw& node = AddController(bed, pulled, {"1-1", "P1"});
  auto successor = MakeSimulatedController(kProductReportsVersion);
  // The program's own trace says when it has read the record's reply.
  const std::string trace =
      testing::TempDir() + "finishing-wait-" + std::to_string(getpid()) + ".jsonl";
  std::remove(trace.c_str());
  std::atomic<bool> done{false};
  std::thread swap([&] {
    auto recordAnswered = [&] {
      std::ifstream in(trace);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      return text.find("\"dir\":\"in\",\"data\":\"00050000c4") != std::string::npos;
    };
    while (!done && !recordAnswered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    node.Unplug();
    PlugWhileTheProgramIsHeld([&] { AddController(bed, successor, {"1-1", "N1", 0}); });
  });
  const ChildResult r = RunChild(
      {KORVEX_CLI_PATH, "--trace", trace, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  done = true;
  swap.join();
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(r.out.find("Update not finished:"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
  for (const ControllerRequest& q : pulled->Requests()) EXPECT_NE(q.command, CMD_FINISH);
  EXPECT_TRUE(successor->Requests().empty())
      << "the newcomer was sent command 0x" << std::hex << successor->Requests().front().command;
  std::remove(trace.c_str());
}

// The kinds of request the controller may hear from plan and verify:
// identification's, the information request and block CRC requests.
bool OnlyReadingRequests(const EmulatedController& controller, std::string* seen) {
  bool only = true;
  // The loop goes on after the first request that does not belong, so that the message lists each
  // one. The text is added to what the caller's string already holds.
  for (const ControllerRequest& r : controller.Requests()) {
    const bool reading = r.command == CMD_GET_VERSION || r.command == kRequeryCommand ||
                         r.command == CMD_GET_INFO || r.command == CMD_BLOCK_CRC;
    if (!reading) {
      only = false;
      char text[16];
      std::snprintf(text, sizeof text, " 0x%02x", r.command);
      *seen += text;
    }
  }
  return only;
}

TEST(LinuxFrontEnd, CliPlanAndVerifyOnlyReadAndFollowTheFlash) {
  HidrawTestbed bed;
  auto controller = MakeSimulatedController(kProductReportsVersion);
  AddController(bed, controller);
  auto cli = [](const char* command) {
    return RunChild({KORVEX_CLI_PATH, command, KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  };
  std::string seen;

  ChildResult plan = cli("plan");
  EXPECT_EQ(plan.exitCode, kExitOk) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("20 to write, 0 already match"), std::string::npos) << plan.out;
  ChildResult verify = cli("verify");
  EXPECT_EQ(verify.exitCode, kExitUpdateFailed) << verify.out << verify.err;
  EXPECT_TRUE(OnlyReadingRequests(*controller, &seen)) << seen;
  EXPECT_FALSE(controller->Finished());

  const ChildResult flash =
      RunChild({KORVEX_CLI_PATH, "flash", "--yes", KORVEX_SAMPLE_IMAGE}, {}, {"LANG=C"});
  ASSERT_EQ(flash.exitCode, kExitOk) << flash.out << flash.err;
  controller->ClearRequests();
  verify = cli("verify");
  EXPECT_EQ(verify.exitCode, kExitOk) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("All 20 blocks match."), std::string::npos) << verify.out;
  plan = cli("plan");
  EXPECT_NE(plan.out.find("bytes to write: 0\n"), std::string::npos) << plan.out;
  EXPECT_TRUE(OnlyReadingRequests(*controller, &seen)) << seen;

  // Pulled out mid-survey: a failure that says so, never "match".
  controller->ClearRequests();
  controller->UnplugAfterRequest(8);
  verify = cli("verify");
  EXPECT_EQ(verify.exitCode, kExitUpdateFailed) << verify.out << verify.err;
  EXPECT_NE(verify.err.find("stopped answering"), std::string::npos) << verify.err;
  EXPECT_EQ(verify.out.find("match"), std::string::npos) << verify.out;
  EXPECT_TRUE(OnlyReadingRequests(*controller, &seen)) << seen;
}

TEST(LinuxFrontEnd, ArrivalAndRemovalReachTheDialog) {
  ResetDeviceState();
  ResetDeviceVersion();
  ProtocolTiming timing;
  timing.readTimeoutMs = 50;
  SetProtocolTiming(timing);

  HidrawTestbed bed;
  UiCallQueue queue;
  RecordingView view(queue);
  LinuxHidBackend backend;
  CUpdateDlg dlg(backend, view);
  dlg.SetThreadEndedHook([&] { queue.Wake(); });
  dlg.OnInitDialog();
  queue.PumpUntil([&] { return dlg.RunningThreads() == 0; });
  EXPECT_FALSE(view.ButtonEnabled());

  // Hot-plug events come through the monitor's descriptor, as in the
  // front ends' event loops.
  auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      dlg.m_Hid.DispatchDeviceEvents();
      queue.PumpUntil([&] { return dlg.RunningThreads() == 0; });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  EmulatedHidraw& node = AddController(bed, MakeSimulatedController(kProductReportsVersion));
  pump([&] { return view.ButtonEnabled() && view.Title() != "Korvex Update v2.16"; });
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_EQ(view.Title(), "Korvex Update v2.16 (Device: v1.9)\n");

  node.Unplug();
  pump([&] { return !view.ButtonEnabled(); });
  EXPECT_FALSE(view.ButtonEnabled());
  EXPECT_EQ(view.Title(), "Korvex Update v2.16");
  SetProtocolTiming(ProtocolTiming{});
}

}  // namespace
