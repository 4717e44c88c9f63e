// A dialog wired to emulated controllers and the recording view, with the
// protocol's long waits shortened, for tests of the whole program logic.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"
#include "support/recording_view.h"

// A new, empty folder in the system's temporary folder.
std::string MakeTempDirectory(const std::string& prefix);

class DialogHarness : public ::testing::Test {
 protected:
  DialogHarness();
  ~DialogHarness() override;

  std::shared_ptr<EmulatedController> PlugController(const ControllerConfig& config = {},
                                                     const std::string& path = "sim:a");
  // Runs the dialog's initialisation and lets its threads finish.
  void StartDialog();
  // Presses the update button with path chosen and waits for the worker.
  void PressUpdate(const std::optional<std::string>& path);
  void WaitIdle();
  // The user's language as the system would give it for locale; English
  // unless a test says otherwise.
  static void UseLanguage(const char* locale);

  std::string TempPath(const std::string& name) const { return m_tempDir + "/" + name; }
  std::string WriteImage(const std::vector<uint8_t>& bytes, const std::string& name = "image.dat");
  std::vector<uint8_t> LogBytes() const;
  std::vector<uint32_t> Sleeps() const;
  std::vector<std::string> DebugLines() const;

  UiCallQueue queue;
  SimHidBackend backend;
  RecordingView view{queue};
  std::unique_ptr<CUpdateDlg> dlg;

 private:
  std::string m_tempDir;
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_sleeps;
  std::vector<std::string> m_debugLines;
};

// Expected log file bytes: the byte-order mark, then the lines in UTF-16LE.
std::vector<uint8_t> LogFileBytes(const std::vector<std::string>& lines);
