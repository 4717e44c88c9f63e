/*
 * Gives each test a dialog session on an emulated backend with process-wide state set to known
 * values, and takes it down afterwards. The constructor resets device state and files, shortens
 * protocol waits and sets the language before it creates the session. The destructor waits for the
 * dialog's threads first, then drops the session and restores hooks, timing and environment.
 */
#include "qt_fixture.h"

#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>

#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "protocol/device_version.h"
#include "update/update_log.h"

namespace {
constexpr const char* kLanguageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
}

QtDialogFixture::QtDialogFixture() {
  for (const char* name : kLanguageVariables) {
    const char* value = std::getenv(name);
    // An unset variable is kept as nullopt, distinct from an empty one, so the destructor can
    // unset it again.
    m_savedEnv[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  ResetDeviceState();
  ResetDeviceVersion();
  g_fileImage.Close();
  g_fileLog.Close();
  ProtocolTiming timing;
  timing.readTimeoutMs = 10;
  SetProtocolTiming(timing);
  SetProtocolSleepHook([](uint32_t) {});
  SetDebugOutputSink([](const std::string&) {});
  char pattern[] = "/tmp/korvex-qt-test-XXXXXX";
  // mkdtemp() replaces the X characters in place, hence the writable array.
  m_tempDir = mkdtemp(pattern);
  SetLanguage("en_US.UTF-8");
  session = std::make_unique<QtDialogSession>(backend);
  session->dlg.SetLogDirectory(m_tempDir);
}

QtDialogFixture::~QtDialogFixture() {
  // Must come first: a running thread may still use the session, files and hooks released below.
  EXPECT_TRUE(WaitIdle()) << "a thread of the dialog never ended";
  session.reset();
  g_fileImage.Close();
  g_fileLog.Close();
  SetProtocolSleepHook({});
  SetDebugOutputSink({});
  SetProtocolTiming(ProtocolTiming{});
  for (const auto& [name, value] : m_savedEnv) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code error;
  std::filesystem::remove_all(m_tempDir, error);
}

void QtDialogFixture::SetLanguage(const std::string& lang) {
  for (const char* name : kLanguageVariables) unsetenv(name);
  setenv("LANG", lang.c_str(), 1);
}

bool QtDialogFixture::ProcessEventsUntil(const std::function<bool()>& done, int boundMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds without
  // processing events.
  while (!done()) {
    if (timer.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

bool QtDialogFixture::WaitIdle() {
  return ProcessEventsUntil([this] { return !session || session->dlg.RunningThreads() == 0; });
}
