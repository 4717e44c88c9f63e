#include "fuzz_support.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/update_dlg.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "protocol/device_version.h"
#include "update/update_log.h"

namespace {

// 1.txt of every run goes to one folder per user, shared by all runs, so
// runs neither write into the user's state folder nor leave a folder each
// behind (libFuzzer often ends a process without running exit handlers).
const std::string& LogDirectory() {
  static const std::string directory = [] {
    const std::string path = "/tmp/korvex-fuzz-log-" + std::to_string(getuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return path;
  }();
  return directory;
}

}  // namespace

void PrepareFuzzRun() {
  static const bool once = [] {
    ProtocolTiming timing;
    timing.readTimeoutMs = 0;
    SetProtocolTiming(timing);
    SetProtocolSleepHook([](uint32_t) {});
    SetDebugOutputSink([](const std::string&) {});
    return true;
  }();
  (void)once;
  ResetDeviceState();
  ResetDeviceVersion();
  g_fileImage.Close();
  g_fileLog.Close();
}

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
  m_fd = memfd_create("korvex-fuzz-image", MFD_CLOEXEC);
  if (m_fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(m_fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
  close(m_fd);
}

UpdateExit RunUpdate(HidBackend& backend, const std::string& imagePath) {
  SilentView view;
  view.SetFile(imagePath);
  CUpdateDlg dlg(backend, view);
  dlg.SetLogDirectory(LogDirectory());
  // The hook runs on each ending thread after the dialog has let go of
  // it, even after this run has returned: it owns nothing, so that no
  // allocation outlives the run for the leak check to count, and its
  // statics are never destroyed under a thread that ends at exit.
  static std::mutex& mutex = *new std::mutex;
  static std::condition_variable& ended = *new std::condition_variable;
  dlg.SetThreadEndedHook([] {
    std::lock_guard lock(mutex);
    ended.notify_all();
  });
  dlg.OnInitDialog();
  dlg.OnBnClickedUsbUpdate();
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return dlg.RunningThreads() == 0; });
  }
  static const bool trace = std::getenv("KORVEX_FUZZ_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "run ended: %s\n", UpdateExitName(dlg.LastExit()));
  return dlg.LastExit();
}

void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
  abort();
}

bool IsRefusalBeforeWriting(UpdateExit exit) {
  switch (exit) {
    case UpdateExit::FormatMismatch:
    case UpdateExit::TruncatedImage:
    case UpdateExit::BadAddresses:
    case UpdateExit::ReservedTooLarge:
    case UpdateExit::ProductMismatch:
    case UpdateExit::Cancelled:
    case UpdateExit::NoControllerInfo:
      return true;
    default:
      return false;
  }
}

void RequireNothingWrittenIfRefused(UpdateExit exit, const EmulatedController& controller) {
  if (!IsRefusalBeforeWriting(exit)) return;
  for (const ControllerRequest& request : controller.Requests()) {
    Require(request.command != CMD_ERASE && request.command != CMD_WRITE_DATA &&
                request.command != CMD_WRITE_RECORD,
            "a refused image or controller got an erase or a write");
  }
}
