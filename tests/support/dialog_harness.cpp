/*
 * Gives each test a fresh dialog on emulated hardware and puts process-wide settings back
 * afterwards. The constructor resets the device globals, shortens the read timeout and installs
 * its hooks before it creates the dialog. Test steps call into the dialog, then pump the queue in
 * WaitIdle until its threads have ended, so results can be read once a step returns.
 */
#include "support/dialog_harness.h"
#include "support/environment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app/texts.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "protocol/device_version.h"
#include "update/update_log.h"

// Creating the folder is itself the claim on the name, so two test processes cannot end up sharing
// one.
std::string MakeTempDirectory(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path candidate = base / (prefix + "-" + std::to_string(random()));
    // create_directory is false when it exists already: someone else's.
    if (std::filesystem::create_directory(candidate)) return candidate.generic_string();
  }
}

DialogHarness::DialogHarness() {
  UseLanguage("en_US.UTF-8");
  ResetDeviceState();
  ResetDeviceVersion();
  g_fileImage.Close();
  g_fileLog.Close();
  ProtocolTiming timing;
  timing.readTimeoutMs = 10;
  SetProtocolTiming(timing);
  // This hook and the next may run on the dialog's threads, hence the lock; both capture this and
  // must be removed before the harness goes.
  SetProtocolSleepHook([this](uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(ms);
  });
  SetDebugOutputSink([this](const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_debugLines.push_back(line);
  });
  m_tempDir = MakeTempDirectory("korvex-test");
  dlg = std::make_unique<CUpdateDlg>(backend, view);
  // Keys the machine's user installed are not the test's.
  dlg->SetKeyFolders({});
  dlg->SetLogDirectory(m_tempDir);
  // Makes WaitIdle look at RunningThreads again when a thread ends.
  dlg->SetThreadEndedHook([this] { queue.Wake(); });
}

// Threads end first, since they use the dialog, and the dialog goes before the hooks that point
// into this object. Files are closed before their folder is removed, as Windows will not normally
// delete an open one.
DialogHarness::~DialogHarness() {
  WaitIdle();
  dlg.reset();
  g_fileImage.Close();
  g_fileLog.Close();
  SetProtocolSleepHook({});
  SetDebugOutputSink({});
  SetProtocolTiming(ProtocolTiming{});
  std::error_code error;
  std::filesystem::remove_all(m_tempDir, error);
  SetUiLanguageSource({});
}

std::shared_ptr<EmulatedController> DialogHarness::PlugController(const ControllerConfig& config,
                                                                  const std::string& path) {
  auto controller = std::make_shared<EmulatedController>(config);
  backend.Plug(controller, path);
  return controller;
}

void DialogHarness::WaitIdle() {
  queue.PumpUntil([this] { return !dlg || dlg->RunningThreads() == 0; });
}

void DialogHarness::StartDialog() {
  dlg->OnInitDialog();
  WaitIdle();
}

void DialogHarness::PressUpdate(const std::optional<std::string>& path) {
  view.ChooseFile(path);
  dlg->OnBnClickedUsbUpdate();
  WaitIdle();
}

std::string DialogHarness::WriteImage(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = TempPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> DialogHarness::LogBytes() const {
  std::ifstream in(TempPath("1.txt"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint32_t> DialogHarness::Sleeps() const {
  std::lock_guard lock(m_mutex);
  return m_sleeps;
}

std::vector<std::string> DialogHarness::DebugLines() const {
  std::lock_guard lock(m_mutex);
  return m_debugLines;
}

// The id is worked out once and captured by value, so locale need not outlive the call.
void DialogHarness::UseLanguage(const char* locale) {
  const uint16_t language = LanguageIdFromLocale(locale);
  SetUiLanguageSource([language] { return language; });
}

// Nothing is put between lines, so each must carry its own line end: {"A"} gives FF FE 41 00.
std::vector<uint8_t> LogFileBytes(const std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (const std::string& line : lines) {
    const std::string units = Utf8ToUtf16Le(line);
    bytes.insert(bytes.end(), units.begin(), units.end());
  }
  return bytes;
}
