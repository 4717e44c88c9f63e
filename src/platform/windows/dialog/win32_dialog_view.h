// The dialog's window on Win32: the controls of the resource dialog,
// message boxes owned by it, the common file chooser and the wait cursor.
// Calls from other threads are sent to the dialog's thread (SendMessage)
// and return when done there; once the window is gone they do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dialog_view.h"

// "File type(*.dat)|*.dat||" as GetOpenFileNameW takes it: the parts
// separated and ended by NULs, the list by two.
std::wstring Win32FileFilter(const std::string& filter);

// The message the view sends to run a call on the dialog's thread; the
// dialog procedure passes it to RunSentCall.
constexpr unsigned kRunOnDialogThread = 0x8000 + 1;  // WM_APP + 1

class Win32DialogView : public DialogView {
 public:
  Win32DialogView();
  ~Win32DialogView() override;
  Win32DialogView(const Win32DialogView&) = delete;
  Win32DialogView& operator=(const Win32DialogView&) = delete;

  // The dialog's window, from WM_INITDIALOG until it is destroyed (null).
  // HWNDs are passed as void*: the core's headers and <windows.h> do not
  // mix in one header.
  void Attach(void* dialog);
  void Detach();
  void* Window() const { return m_dialog.load(); }

  // Test hook: the file chooser answers this path instead of asking.
  void SetChosenFile(std::string path) { m_chosenFile = std::move(path); }

  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override;
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  int AskUseCatalogImage(const std::string& text, const std::string& caption) override;
  void KeepWindowAlive() override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RunOnWindowThread(const std::function<void()>& call) override { RunOnDialogThread(call); }
  void Announce(const std::string& text) override;

  // For WM_SETCURSOR: true when the wait cursor was set.
  bool ApplyWaitCursor() const;
  static void RunSentCall(intptr_t call);

  // Runs call on the dialog's thread; false when there is no window.
  bool RunOnDialogThread(const std::function<void()>& call);

 private:
  class Control;

  std::atomic<void*> m_dialog{nullptr};
  unsigned long m_dialogThread = 0;
  std::unique_ptr<Control> m_progress;
  std::unique_ptr<Control> m_button;
  std::unique_ptr<Control> m_success;
  std::unique_ptr<Control> m_hint;
  int m_waitCursors = 0;  // touched on the dialog's thread only
  std::optional<std::string> m_chosenFile;
};
