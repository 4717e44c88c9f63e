// What the fuzz targets share: a window that answers every question with
// OK and shows nothing, images kept in memory, and one whole update run
// with the protocol's waits shortened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "device/hid_backend.h"
#include "sim/emulated_controller.h"
#include "update/update_exit.h"

class SilentView : public DialogView {
 public:
  class Control : public ProgressControl {
   public:
    void EnableWindow(bool) override {}
    void ShowWindow(bool) override {}
    void SetWindowText(const std::string&) override {}
    void SetRange(int, int) override {}
    void SetPos(int) override {}
  };

  DialogControl* GetDlgItem(int) override { return &m_control; }
  ProgressControl* GetProgressBar() override { return &m_control; }
  void SetWindowText(const std::string&) override {}
  int MessageBox(const std::string&, const std::string&, unsigned) override { return kAnswerOk; }
  std::optional<std::string> ChooseImageFile(const std::string&, const std::string&) override {
    return m_file;
  }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}

  void SetFile(std::string file) { m_file = std::move(file); }

 private:
  Control m_control;
  std::string m_file;
};

// Shortens the waits once per process and resets the process-wide state.
void PrepareFuzzRun();

// A file in memory that the program opens by path like any image: no
// files left behind, nothing on disk for parallel runs to race on. It
// lives as long as this object; abort() when it cannot be made.
class MemoryFile {
 public:
  explicit MemoryFile(const uint8_t* data, size_t size);
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : MemoryFile(bytes.data(), bytes.size()) {}
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Initialises a dialog on backend, presses the update button with the
// image at imagePath, waits for every thread of the dialog to end, and
// returns how the engine's run ended (None when no run ended).
UpdateExit RunUpdate(HidBackend& backend, const std::string& imagePath);

// Says what broke on stderr and aborts, so that libFuzzer keeps the input
// and a replay names the broken invariant.
void Require(bool holds, const char* invariant);

// The exits that refuse an image or a controller before anything may be
// erased or written.
bool IsRefusalBeforeWriting(UpdateExit exit);

// After such a refusal the controller must have had no erase and no write.
void RequireNothingWrittenIfRefused(UpdateExit exit, const EmulatedController& controller);
