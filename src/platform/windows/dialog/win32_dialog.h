// One run of the dialog on Win32: the resource dialog shown modally,
// CUpdateDlg behind it, and device changes fed to it on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "app/update_dlg.h"
#include "device/hid_backend.h"
#include "platform/windows/dialog/win32_dialog_view.h"

class Win32Dialog {
 public:
  explicit Win32Dialog(HidBackend& backend);
  ~Win32Dialog();
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // Shows the dialog and returns when it has closed.
  intptr_t DoModal();

  // For the dialog procedure; window is the HWND.
  intptr_t Handle(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

  Win32DialogView view;
  CUpdateDlg dlg;

 private:
  void OnInitDialog(void* window);
  void Close(void* window);
  // Backends that signal changes through a waitable: a thread waits for
  // it and has the dialog's thread dispatch them.
  void StartEventWatch();
  void StopEventWatch();

  HidBackend& m_backend;
  // With --trace: records the changes the window is told of, then passes
  // them to the dialog.
  std::unique_ptr<DeviceEventSink> m_changeRecorder;
  void* m_bigIcon = nullptr;    // HICON
  void* m_smallIcon = nullptr;  // HICON
  void* m_stopWatch = nullptr;  // event HANDLE
  std::thread m_watch;
};
