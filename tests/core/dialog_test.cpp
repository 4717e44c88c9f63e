// The dialog's logic on the recording view: start-up, identification, the
// update command and device events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "app/texts.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "image_builder.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"
#include "sim/sim_presets.h"
#include "support/blocking_file.h"
#include "support/dialog_harness.h"
#include "support/environment.h"
#include "update/update_log.h"

namespace {

const std::string kTitle = "Korvex Update v2.16";

class Dialog : public DialogHarness {
 protected:
  std::shared_ptr<EmulatedController> Plug(uint16_t product, const std::string& path = "sim:a") {
    ControllerConfig config;
    config.productId = product;
    return PlugController(config, path);
  }
};

TEST_F(Dialog, StartWithoutController) {
  StartDialog();
  EXPECT_EQ(view.Title(), kTitle);
  EXPECT_FALSE(view.ButtonEnabled());
  EXPECT_FALSE(view.SuccessLabelVisible());
  EXPECT_EQ(view.Progress(), 0);
  EXPECT_EQ(view.HintText(), kInstructionsEnglish);
  EXPECT_EQ(view.EventsStartingWith("progress:range"),
            std::vector<std::string>{"progress:range:0-100"});
  EXPECT_TRUE(backend.Registered());
}

TEST_F(Dialog, ChineseUserInterfaceKeepsTheChineseInstructions) {
  UseLanguage("zh_CN.UTF-8");
  StartDialog();
  EXPECT_EQ(view.HintText(), "") << "the label keeps its resource text";
  EXPECT_EQ(view.SuccessText(), "更新成功！");
}

// A front end may destroy the dialog, and whatever its thread-ended hook
// reaches, as soon as it sees no thread running; so by then the last hook
// call must have returned. The hook here is slow on purpose, and it owns
// what it checks, so that a late call is seen rather than undefined.
TEST_F(Dialog, ThreadEndedHookHasReturnedOnceTheDialogIsGone) {
  struct FrontEnd {
    std::atomic<bool> alive{true};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterItWent{0};
  };
  auto frontEnd = std::make_shared<FrontEnd>();
  dlg->SetThreadEndedHook([frontEnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!frontEnd->alive) ++frontEnd->callsAfterItWent;
    ++frontEnd->calls;
  });
  Plug(kProductReportsVersion);
  dlg->OnInitDialog();  // identification sets the title from a thread of its own
  const uint64_t started = dlg->m_hWorkerThread;
  ASSERT_GT(started, 0u);
  while (dlg->RunningThreads() > 0) {
    queue.Pump();
    std::this_thread::yield();
  }
  dlg.reset();
  frontEnd->alive = false;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (frontEnd->calls < static_cast<int>(started) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(frontEnd->calls, static_cast<int>(started));
  EXPECT_EQ(frontEnd->callsAfterItWent, 0);
}

TEST_F(Dialog, TitleForEachVersionReplyForm) {
  struct Case {
    bool single;
    uint8_t major, minor, one, beta;
    const char* title;
  };
  const Case cases[] = {
      {true, 0, 0, 0x12, 1, "Korvex Update v2.16 (Device: v12 beta1)\n"},
      {true, 0, 0, 0x07, 0, "Korvex Update v2.16 (Device: v7 beta1)\n"},  // beta kept from before
      {false, 1, 0x0A, 0, 3, "Korvex Update v2.16 (Device: v1.a beta3)\n"},
      {false, 2, 0x10, 0, 0,
       "Korvex Update v2.16 (Device: v2.10 beta3)\n"},  // flags 0x00: beta stays
  };
  int n = 0;
  for (const Case& c : cases) {
    ControllerConfig config;
    config.singleNumberForm = c.single;
    config.major = c.major;
    config.minor = c.minor;
    config.single = c.one;
    config.beta = c.beta;
    const std::string path = "sim:" + std::to_string(n++);
    PlugController(config, path);
    if (n == 1) {
      StartDialog();
    } else {
      dlg->OnDeviceChange(kDeviceArrived, 0);
      WaitIdle();
    }
    EXPECT_EQ(view.Title(), c.title);
    EXPECT_TRUE(view.ButtonEnabled());
    backend.Unplug(path);
  }
  EXPECT_EQ(dlg->m_bSingleVersion, 0u) << "the controller identified last reports two numbers";
}

TEST_F(Dialog, FailedReadsAreRequeriedBeforeTheTitleIsSet) {
  auto c = Plug(0x3025);
  c->DropReplies(CMD_GET_VERSION);
  c->DropReplies(kRequeryCommand, 1);
  StartDialog();
  std::vector<std::string> failures;
  for (const std::string& line : DebugLines()) {
    if (line.rfind("recv()", 0) == 0) failures.push_back(line);
  }
  EXPECT_EQ(failures, std::vector<std::string>(2, "recv() failed with error code 0x102\n"));
  std::vector<uint16_t> sent;
  for (const ControllerRequest& r : c->Requests()) sent.push_back(r.command);
  EXPECT_EQ(sent, (std::vector<uint16_t>{CMD_GET_VERSION, kRequeryCommand, kRequeryCommand}));
  EXPECT_EQ(view.Title(), "Korvex Update v2.16 (Device: v1.0)\n");
  EXPECT_EQ(view.EventsStartingWith("cursor:"),
            (std::vector<std::string>{"cursor:wait", "cursor:restore"}));
}

// Another program (or tab) talking to the controller, or a reply left
// over: what arrives first after the query may answer another request.
// It is skipped, not read as a version ("vc1.0" from CMD_GET_INFO's code).
TEST_F(Dialog, RepliesToOtherRequestsAreNoVersion) {
  bool first = true;
  for (const uint16_t command : {CMD_GET_INFO, CMD_BLOCK_CRC, CMD_WRITE_DATA, CMD_FINISH}) {
    SCOPED_TRACE(command);
    auto c = Plug(0x3025, "sim:" + std::to_string(command));
    c->QueueStaleReplies(command, 2, CMD_GET_VERSION);
    if (std::exchange(first, false)) {
      StartDialog();
    } else {
      dlg->OnDeviceChange(kDeviceArrived, 0);
      WaitIdle();
    }
    EXPECT_EQ(view.Title(), "Korvex Update v2.16 (Device: v1.0)\n");
    EXPECT_EQ(g_nVersion, 1u);
    backend.Unplug("sim:" + std::to_string(command));
  }
}

// Replies that never stop (another program updating the controller) are
// given up on, as silence is: no version, no title.
TEST_F(Dialog, AStreamOfOtherRepliesIsGivenUpOn) {
  auto c = Plug(0x3025);
  c->QueueStaleReplies(CMD_WRITE_RECORD, CUpdateDlg::kVersionSkippedReports + 8, CMD_GET_VERSION);
  StartDialog();
  EXPECT_EQ(g_nVersion, VERSION_UNKNOWN);
  EXPECT_EQ(view.Title(), kTitle);
  EXPECT_EQ(c->Requests().size(), 1u) << "nothing more is sent to a controller in use";
}

TEST_F(Dialog, SilentControllerIsGivenUpOn) {
  auto c = Plug(0x3025);
  c->DropReplies(CMD_GET_VERSION);
  c->DropReplies(kRequeryCommand);
  StartDialog();
  EXPECT_EQ(g_nVersion, VERSION_UNKNOWN);
  EXPECT_EQ(c->Requests().size(), 1u + CUpdateDlg::kVersionReadAttempts);
  EXPECT_EQ(view.Title(), kTitle);
  EXPECT_TRUE(view.ButtonEnabled()) << "left as the resource made it";
}

TEST_F(Dialog, NothingIsSentWhileAnUpdateRuns) {
  auto c = Plug(0x3025);
  StartDialog();
  c->ClearRequests();
  g_bUpdating = 1;
  dlg->IdentifyDevice();
  EXPECT_TRUE(c->Requests().empty());
  EXPECT_NE(g_nVersion, VERSION_UNKNOWN);
  g_bUpdating = 0;
}

TEST_F(Dialog, ProductWithoutVersionIsNotQueried) {
  auto c = Plug(0x600D);
  StartDialog();
  EXPECT_TRUE(c->Requests().empty());
  EXPECT_EQ(g_nVersion, VERSION_UNKNOWN);
  EXPECT_EQ(view.Title(), kTitle);
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_TRUE(dlg->m_Hid.IsOpen());
}

TEST_F(Dialog, AfterA3025EveryControllerIsQueried) {
  Plug(0x3025, "sim:a");
  StartDialog();
  backend.Unplug("sim:a");
  auto zq = Plug(0x600D, "sim:b");
  dlg->OnDeviceChange(kDeviceArrived, 0);
  WaitIdle();
  ASSERT_FALSE(zq->Requests().empty());
  EXPECT_EQ(zq->Requests()[0].command, CMD_GET_VERSION);
}

// The update command, row by row, with the exact bytes of the log.
TEST_F(Dialog, UpdateCommandRows) {
  Plug(0x3025);
  StartDialog();
  const std::string shortImage = WriteImage(std::vector<uint8_t>(10, 0xAB), "short.dat");
  const std::string missing = TempPath("missing.dat");

  {
    SCOPED_TRACE("file dialog cancelled");
    PressUpdate(std::nullopt);
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::FileDialogCancelled);
    EXPECT_FALSE(std::filesystem::exists(TempPath("1.txt")));
    EXPECT_EQ(view.LastChooserFilter(), "File type(*.dat)|*.dat||");
    EXPECT_EQ(view.LastChooserDirectory(), std::filesystem::current_path().string());
    EXPECT_EQ(view.EventsStartingWith("success:").back(), "success:hide");
  }
  {
    SCOPED_TRACE("file cannot be opened");
    PressUpdate(missing);
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageNotOpened);
    EXPECT_EQ(LogBytes(), LogFileBytes({"打开文件\r\n"}));
    EXPECT_EQ(view.MessageTexts().size(), 1u) << "the reason, in a box (see QuietEnds)";
  }
  {
    SCOPED_TRACE("shorter than a header");
    view.ClearEvents();
    PressUpdate(shortImage);
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageTooShort);
    EXPECT_EQ(LogBytes(), LogFileBytes({"打开文件\r\n", "打开文件成功\r\n", "文件不匹配"}));
    EXPECT_EQ(view.EventsStartingWith("msgbox:"),
              std::vector<std::string>{"msgbox:文件不匹配|" + kTitle + "|ok"});
    // Chosen again: the first command's file was closed by the second.
    PressUpdate(shortImage);
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageTooShort);
  }
  {
    SCOPED_TRACE("header complete: the worker takes over");
    view.AnswerNextMessageBox(kAnswerCancel);
    PressUpdate(WriteImage(std::vector<uint8_t>(28, 0x00), "exact.dat"));
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::WorkerStarted);
    EXPECT_EQ(dlg->LastExit(), UpdateExit::FormatMismatch);  // tag 0
    EXPECT_EQ(LogBytes(),
              LogFileBytes({"打开文件\r\n", "打开文件成功\r\n", "读取crc\r\n", "文件不匹配"}));
  }
}

// A FIFO that nobody writes (Windows: a named pipe) chosen as the image:
// an open that waited for a writer would freeze the window, whose thread
// runs the command. It is refused at once with the reason, as a device or a
// folder is, and nothing reaches the controller.
TEST_F(Dialog, ImageThatIsNotARegularFileIsRefusedAtOnce) {
  auto c = Plug(0x3025);
  StartDialog();
  const std::vector<uint8_t> flashBefore = c->Flash();
  c->ClearRequests();
  BlockingFile blocking(TempPath("image.fifo"));
  ASSERT_TRUE(blocking.Made());
  const std::string folder = TempPath("folder.dat");
  std::filesystem::create_directory(folder);
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/zero";
#endif
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {blocking.Path(), "it is not a regular file"},
      {device, "it is not a regular file"},
      {folder, "it is a folder"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    view.ClearEvents();
    {
      ReleaseAfter watchdog(blocking, 5000);
      PressUpdate(row.path);
      EXPECT_FALSE(watchdog.Fired()) << "the open waited until the test let it go";
    }
    EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageNotOpened);
    const std::vector<std::string> boxes = view.MessageTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Cannot open \u2068" + row.path + "\u2069: " + row.reason),
              std::string::npos)
        << boxes[0];
    EXPECT_EQ(LogBytes(), LogFileBytes({"打开文件\r\n"}));
  }
  EXPECT_TRUE(c->Requests().empty());
  EXPECT_EQ(c->Flash(), flashBefore);
}

// Where each system keeps a user's log when the program's folder is not
// writable: the variable naming the base folder, and the folder below it.
#ifdef _WIN32
constexpr const char* kStateVariable = "LOCALAPPDATA";
constexpr const char* kStateFolder = "Korvex Update";
#else
constexpr const char* kStateVariable = "XDG_STATE_HOME";
constexpr const char* kStateFolder = "korvex-update";
#endif

TEST_F(Dialog, LogFallsBackToTheStateFolderWhenTheProgramFolderIsReadOnly) {
  const std::string state = TempPath("state");
  std::filesystem::create_directory(state);
  // Nothing can be created below a plain file, on either system.
  const std::string plainFile = WriteImage({1}, "plain-file");
  SetEnv(kStateVariable, state.c_str());
  dlg->SetLogDirectory(plainFile + "/folder");
  Plug(0x3025);
  StartDialog();
  PressUpdate(TempPath("missing.dat"));
  EXPECT_EQ(std::filesystem::path(dlg->LogPath()),
            std::filesystem::path(state) / kStateFolder / "1.txt");
  EXPECT_TRUE(std::filesystem::exists(dlg->LogPath()));
  SetEnv(kStateVariable, (plainFile + "/none").c_str());
  PressUpdate(TempPath("missing.dat"));
  EXPECT_EQ(dlg->LogPath(), "") << "no log at all, and no crash";
  UnsetEnv(kStateVariable);
}

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// An image kept where the log goes, or the trace this window writes,
// chosen as the image: neither output is written over the file, and the
// trace is said to be one.
TEST_F(Dialog, ChosenImageIsNeverWrittenOverByTheLogOrTheTrace) {
  const std::string state = TempPath("state");
  std::filesystem::create_directory(state);
  SetEnv(kStateVariable, state.c_str());
  Plug(0x3025);
  StartDialog();

  const std::vector<uint8_t> image = BuildSampleImage(8 * 1024, 4096);
  const std::string asTheLog = WriteImage(image, "1.txt");
  view.AnswerNextMessageBox(kAnswerCancel);
  PressUpdate(asTheLog);
  EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::WorkerStarted);
  EXPECT_EQ(FileBytes(asTheLog), image);
  EXPECT_NE(dlg->LogRefusal().find("it is the firmware image"), std::string::npos)
      << dlg->LogRefusal();
  EXPECT_EQ(std::filesystem::path(dlg->LogPath()),
            std::filesystem::path(state) / kStateFolder / "1.txt");

  const std::string trace = WriteImage({'{', '}', '\n'}, "wire.jsonl");
  dlg->SetTraceFile(trace);
  view.ClearEvents();
  PressUpdate(TempPath("./wire.jsonl"));
  EXPECT_EQ(dlg->LastCommandOutcome(), UpdateCommandOutcome::ImageNotOpened);
  const std::vector<std::string> boxes = view.MessageTexts();
  ASSERT_EQ(boxes.size(), 1u);
  // Both names come from outside: each isolated from the words around it.
  EXPECT_NE(boxes[0].find("'--trace \u2068" + trace +
                          "\u2069' is the same file as the firmware image \u2068" +
                          TempPath("./wire.jsonl") + "\u2069"),
            std::string::npos)
      << boxes[0];
  UnsetEnv(kStateVariable);
}

// ---- Closing the window (Esc or the close button)

TEST_F(Dialog, ClosingWhenNoUpdateRunsAsksNothing) {
  Plug(0x3025);
  StartDialog();
  EXPECT_TRUE(dlg->OnCancel());
  // Nor once an update has ended.
  PressUpdate(WriteImage(BuildSampleImage(8 * 1024, 4096)));
  view.ClearEvents();
  EXPECT_TRUE(dlg->OnCancel());
  EXPECT_TRUE(view.EventsStartingWith("msgbox:").empty());
}

struct CloseCase {
  const char* name;
  const char* lang;
  int answer;
  bool closes;
  const char* question;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class DialogClose : public Dialog, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(DialogClose, DuringAnUpdateAsksWhetherToStop) {
  const CloseCase& c = GetParam();
  UseLanguage(c.lang);
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  // Slow enough to be caught mid-update however loaded the machine is: a
  // fast update can pass whole within one pump, the bar back at 0.
  controller->SetReplyDelay(2);
  StartDialog();
  view.ChooseFile(WriteImage(BuildSampleImage(8 * 1024, 4096)));
  view.AnswerNextMessageBox(kAnswerOk);  // the image's version
  view.AnswerNextMessageBox(c.answer);
  dlg->OnBnClickedUsbUpdate();
  // The worker waits on this thread for each change it makes to the window.
  queue.PumpUntil(
      [&] { return (g_bUpdating != 0 && view.Progress() > 0) || dlg->RunningThreads() == 0; });
  ASSERT_NE(g_bUpdating, 0u) << "the update ended before the window was asked to close";

  EXPECT_EQ(dlg->OnCancel(), c.closes);
  WaitIdle();
  const std::vector<std::string> boxes = view.EventsStartingWith("msgbox:");
  ASSERT_EQ(boxes.size(), 3u);
  // Going on is the default answer (Enter), under a warning sign.
  EXPECT_EQ(boxes[1], std::string("msgbox:") + c.question + "|" + kTitle +
                          "|okcancel,warning,default-cancel");
  // Asking stops nothing: the update goes on while the box is open, and
  // to its end when the user keeps the window.
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  EXPECT_EQ(view.MessageTexts().back(), "Updated successful!");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogClose,
    ::testing::Values(CloseCase{"EnglishCancelKeepsTheWindow", "en_US.UTF-8", kAnswerCancel, false,
                                "The new firmware is updating,and it is turned off"},
                      CloseCase{"EnglishOkCloses", "en_US.UTF-8", kAnswerOk, true,
                                "The new firmware is updating,and it is turned off"},
                      CloseCase{"ChineseCancelKeepsTheWindow", "zh_CN.UTF-8", kAnswerCancel, false,
                                "正在更新固件,是否立即停止？"},
                      CloseCase{"ChineseOkCloses", "zh_CN.UTF-8", kAnswerOk, true,
                                "正在更新固件,是否立即停止？"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// The busy flag is cleared before the controller's finishing wait; the
// window still counts the update as running until the finish command has
// been answered, so closing it then asks, and kept, the finish is sent.
TEST_F(Dialog, ClosingDuringTheFinishingWaitAsksAndTheFinishIsStillSent) {
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  StartDialog();
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
  SetProtocolSleepHook([&](uint32_t ms) {
    if (ms != GetProtocolTiming().finishDelayMs) return;
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  view.ChooseFile(WriteImage(BuildSampleImage(8 * 1024, 4096)));
  view.AnswerNextMessageBox(kAnswerOk);      // the image's version
  view.AnswerNextMessageBox(kAnswerCancel);  // go on updating
  dlg->OnBnClickedUsbUpdate();
  queue.PumpUntil([&] {
    std::lock_guard lock(mutex);
    return waiting || dlg->RunningThreads() == 0;
  });
  ASSERT_TRUE(waiting) << "the update ended without its finishing wait";
  ASSERT_TRUE(view.MessageTexts().size() == 1u);

  EXPECT_FALSE(dlg->OnCancel());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  WaitIdle();
  const std::vector<std::string> boxes = view.EventsStartingWith("msgbox:");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], std::string("msgbox:The new firmware is updating,and it is turned off|") +
                          kTitle + "|okcancel,warning,default-cancel");
  EXPECT_TRUE(controller->Finished());
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  // Once the finish command has been answered, closing asks nothing.
  view.ClearEvents();
  EXPECT_TRUE(dlg->OnCancel());
  EXPECT_TRUE(view.EventsStartingWith("msgbox:").empty());
}

// The controller restarts after a finished update. An arrival that the
// dialog saw while the update was still under way is identified as soon as
// the update has ended, so that the title shows the version it was given.
TEST_F(Dialog, AnArrivalDuringAFinishedUpdateIsIdentifiedAtItsEnd) {
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  StartDialog();
  ASSERT_EQ(view.Title(), kTitle + " (Device: v1.9)\n");
  SetProtocolSleepHook([&](uint32_t ms) {
    if (ms == GetProtocolTiming().finishDelayMs) {
      queue.Invoke([&] { dlg->OnDeviceChange(kDeviceArrived, 0); });
    }
  });
  view.ChooseFile(WriteImage(BuildSampleImage(8 * 1024, 4096)));
  view.AnswerNextMessageBox(kAnswerOk);  // the image's version
  dlg->OnBnClickedUsbUpdate();
  WaitIdle();
  SetProtocolSleepHook([](uint32_t) {});
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Success);
  EXPECT_EQ(view.Title(), kTitle + " (Device: v1.6)\n");
  EXPECT_TRUE(view.ButtonEnabled());
}

class DeviceEvents : public Dialog {
 protected:
  void SetUp() override {
    Plug(0x3025);
    StartDialog();
    view.ClearEvents();
  }
};

TEST_F(DeviceEvents, NodesChangedWithControllerEnablesWhenIdleAndVersionKnown) {
  g_pUpdateButton->EnableWindow(false);
  dlg->OnDeviceChange(kDeviceNodesChanged, 0);
  EXPECT_TRUE(view.ButtonEnabled());
  g_pUpdateButton->EnableWindow(false);
  g_bUpdating = 1;
  dlg->OnDeviceChange(kDeviceNodesChanged, 0);
  EXPECT_FALSE(view.ButtonEnabled());
  g_bUpdating = 0;
}

TEST_F(DeviceEvents, RemovalSeenAsRemoveCompleteOrOnlyAsNodesChanged) {
  for (uint32_t event : {kDeviceRemoved, kDeviceNodesChanged}) {
    SCOPED_TRACE(event);
    backend.Unplug("sim:a");
    dlg->OnDeviceChange(event, 0);
    WaitIdle();
    EXPECT_FALSE(view.ButtonEnabled());
    EXPECT_EQ(view.Title(), kTitle);
    Plug(0x3025);
    dlg->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
    ASSERT_TRUE(view.ButtonEnabled());
  }
}

TEST_F(DeviceEvents, RemovalOfAnotherDeviceChangesNothing) {
  backend.PlugForeign(0x046D, 0xC52B, "sim:mouse");
  backend.Unplug("sim:mouse");
  dlg->OnDeviceChange(kDeviceRemoved, 0);
  dlg->OnDeviceChange(0x8001, 0);  // an event kind the dialog does not handle
  WaitIdle();
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_EQ(view.EventsStartingWith("title:"), std::vector<std::string>{});
  EXPECT_EQ(view.EventsStartingWith("button:"), std::vector<std::string>{});
}

TEST_F(DeviceEvents, ArrivalDuringAnUpdate) {
  g_bUpdating = 1;
  // The same product again is hidden: the update keeps the controller.
  dlg->OnDeviceChange(kDeviceArrived, 0);
  WaitIdle();
  EXPECT_EQ(g_bUpdating, 1u);
  // Another product is reported: the busy flag goes and it is identified.
  backend.Unplug("sim:a");
  auto zq = Plug(0x600D, "sim:b");
  dlg->OnDeviceChange(kDeviceArrived, 0);
  WaitIdle();
  EXPECT_EQ(g_bUpdating, 0u);
  ASSERT_FALSE(zq->Requests().empty());
  EXPECT_EQ(zq->Requests()[0].command, CMD_GET_VERSION);
}

TEST_F(DeviceEvents, ArrivalWithoutControllerDoesNothing) {
  backend.Unplug("sim:a");
  dlg->OnDeviceChange(kDeviceArrived, 0);
  WaitIdle();
  EXPECT_TRUE(view.Events().empty());
}

TEST_F(DeviceEvents, DeliveredByTheBackendAfterRegistration) {
  backend.Unplug("sim:a");
  dlg->m_Hid.DispatchDeviceEvents();
  WaitIdle();
  EXPECT_FALSE(view.ButtonEnabled());
  Plug(0x3025);
  dlg->m_Hid.DispatchDeviceEvents();
  WaitIdle();
  EXPECT_TRUE(view.ButtonEnabled());
  EXPECT_EQ(view.Title(), "Korvex Update v2.16 (Device: v1.0)\n");
}

TEST_F(DeviceEvents, WorkerStartedWhileBusyLeavesAtOnce) {
  g_bUpdating = 1;
  UpdateThreadProc(nullptr);
  EXPECT_EQ(dlg->LastExit(), UpdateExit::AlreadyRunning);
  EXPECT_EQ(view.EventsStartingWith("msgbox:"),
            std::vector<std::string>{
                "msgbox:Another update is running. Wait for it to end.|Korvex Update v2.16|ok"});
  EXPECT_TRUE(view.EventsStartingWith("button:").empty());
  g_bUpdating = 0;
}

}  // namespace
