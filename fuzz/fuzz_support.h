// A window that answers every question with OK and shows nothing, and a
// dialog set up for one fuzz input with the protocol's waits shortened.
#pragma once

#include <string>

#include "app/dialog_view.h"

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
  int MessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }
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
