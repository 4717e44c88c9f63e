// Many updates in one dialog process: successes, refused images, cancelled
// confirmations and controllers pulled out mid-update, in turn. Prints the
// open descriptors, threads and resident memory before and after; with
// --check, exits 1 unless descriptors and threads are back where they were.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "image_builder.h"
#include "process_figures.h"
#include "protocol/device_version.h"
#include "quiet_view.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"
#include "update/update_log.h"

namespace {

constexpr uint32_t kA2 = 0x40000;
constexpr const char* kPath = "sim:soak";
// Request 60 of a writing run lies inside the first block's records.
constexpr uint32_t kUnplugAtRequest = 60;

enum class Cycle { Success, RefusedImage, Cancelled, PulledOut };

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> Image(uint32_t seed, uint8_t tag = 0xE1) {
  SectionSpec one, two;
  one.data = PatternBytes(2 * 4096, seed);
  one.tag = tag;
  two.addr = kA2;
  two.version = 6;
  two.data = PatternBytes(4096, seed + 1);
  return BuildImage({one, two});
}

class SoakSession {
 public:
  explicit SoakSession(const std::string& directory) {
    ResetDeviceState();
    ResetDeviceVersion();
    ProtocolTiming timing;
    timing.readTimeoutMs = 2;
    timing.finishDelayMs = 0;
    timing.infoDelayMs = 0;
    SetProtocolTiming(timing);
    SetDebugOutputSink([](const std::string&) {});
    m_images[0] = WriteFile(directory + "/a.dat", Image(1));
    m_images[1] = WriteFile(directory + "/b.dat", Image(3));
    m_refused = WriteFile(directory + "/old-tag.dat", Image(5, 0xE0));
    m_controller = std::make_shared<EmulatedController>();
    m_backend.Plug(m_controller, kPath);
    m_dialog = std::make_unique<CUpdateDlg>(m_backend, m_view);
    m_dialog->SetLogDirectory(directory);
    m_dialog->SetThreadEndedHook([this] { m_queue.Wake(); });
  }

  ~SoakSession() {
    WaitIdle();
    m_dialog.reset();
    SetDebugOutputSink({});
  }

  SoakSession(const SoakSession&) = delete;
  SoakSession& operator=(const SoakSession&) = delete;

  bool Start() {
    m_dialog->OnInitDialog();
    WaitIdle();
    return m_view.ButtonEnabled();
  }

  // Runs one cycle; false when it did not end the way its kind must.
  bool Run(Cycle cycle, int index) {
    // The emulated controller records every request; that is the test
    // bench's memory, not the program's.
    m_controller->ClearRequests();
    std::string image = m_images[index % 2];
    UpdateExit wanted = UpdateExit::Success;
    m_view.AnswerQuestionsWith(kAnswerOk);
    switch (cycle) {
      case Cycle::Success:
        break;
      case Cycle::RefusedImage:
        image = m_refused;
        wanted = UpdateExit::FormatMismatch;
        break;
      case Cycle::Cancelled:
        m_view.AnswerQuestionsWith(kAnswerCancel);
        wanted = UpdateExit::Cancelled;
        break;
      case Cycle::PulledOut:
        m_controller->FaultAtRequest(kUnplugAtRequest, RequestFault::Unplug);
        break;
    }
    m_view.ChooseFile(image);
    m_dialog->OnBnClickedUsbUpdate();
    WaitIdle();
    const UpdateExit ended = m_dialog->LastExit();
    if (cycle == Cycle::PulledOut) Replug();
    const bool asWanted = cycle == Cycle::PulledOut
                              ? ended != UpdateExit::Success && ended != UpdateExit::None
                              : ended == wanted;
    if (!asWanted) {
      std::fprintf(stderr, "cycle %d ended %s\n", index, UpdateExitName(ended));
      return false;
    }
    return true;
  }

 private:
  // The user plugs the controller in again.
  void Replug() {
    m_backend.Unplug(kPath);
    m_dialog->OnDeviceChange(kDeviceRemoved, 0);
    WaitIdle();
    m_controller->ClearFaults();
    m_backend.Plug(m_controller, kPath);
    m_dialog->OnDeviceChange(kDeviceArrived, 0);
    WaitIdle();
  }

  void WaitIdle() {
    m_queue.PumpUntil([this] { return m_dialog->RunningThreads() == 0; });
  }

  UiCallQueue m_queue;
  QuietView m_view{m_queue};
  SimHidBackend m_backend;
  std::shared_ptr<EmulatedController> m_controller;
  std::unique_ptr<CUpdateDlg> m_dialog;
  std::string m_images[2];
  std::string m_refused;
};

// Ended threads leave the process a moment after they say they are done:
// the baseline is taken once the count has stopped falling, and the end
// once it is back down to it (or has had two seconds to get there).
ProcessFigures Baseline() {
  ProcessFigures now = ReadProcessFigures();
  for (int steady = 0, i = 0; steady < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ProcessFigures next = ReadProcessFigures();
    steady = next.threads < now.threads ? 0 : steady + 1;
    now = next;
  }
  return now;
}

ProcessFigures Settled(const ProcessFigures& baseline) {
  ProcessFigures now = ReadProcessFigures();
  for (int i = 0; i < 200 && now.threads > baseline.threads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = ReadProcessFigures();
  }
  return now;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1000;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--check]\n", argv[0]);
      return 2;
    }
  }

  char pattern[] = "/tmp/korvex-soak-XXXXXX";
  const char* directory = mkdtemp(pattern);
  if (directory == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  int failed = 0;
  ProcessFigures start, end;
  {
    SoakSession session(directory);
    if (!session.Start()) {
      std::fprintf(stderr, "the emulated controller was not identified\n");
      return 1;
    }
    // One cycle of each kind first, so that what is allocated once (the
    // log's folder, iostreams, the first thread's stack cache) is in the
    // baseline rather than counted as growth.
    const Cycle kinds[] = {Cycle::Success, Cycle::RefusedImage, Cycle::Cancelled, Cycle::PulledOut};
    for (int i = 0; i < 4; ++i) failed += session.Run(kinds[i], i) ? 0 : 1;
    start = Baseline();
    for (int i = 0; i < cycles; ++i) failed += session.Run(kinds[i % 4], i) ? 0 : 1;
    end = Settled(start);
  }
  std::error_code error;
  std::filesystem::remove_all(directory, error);

  std::printf("%d cycles (success, refused image, cancelled, pulled out in turn), %d ended wrong\n",
              cycles, failed);
  std::printf("descriptors: %d -> %d\n", start.descriptors, end.descriptors);
  std::printf("threads:     %d -> %d\n", start.threads, end.threads);
  std::printf("resident:    %ld KiB -> %ld KiB (%+ld KiB)\n", start.residentKiB, end.residentKiB,
              end.residentKiB - start.residentKiB);
  if (!check) return failed == 0 ? 0 : 1;
  const bool back = end.descriptors == start.descriptors && end.threads == start.threads;
  if (!back) std::fprintf(stderr, "descriptors or threads did not return to their start\n");
  return failed == 0 && back ? 0 : 1;
}
