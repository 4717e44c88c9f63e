/*
 * Runs the resource dialog modally and turns its window messages into calls on dlg and view.
 * DoModal passes this through DialogBoxParamW to DialogProcedure, which stores it in the window
 * and forwards messages to Handle. Calls from workers and device events reach the dialog's thread
 * as sent messages, so they are handled there. When the backend offers a waitable, a watch thread
 * turns its signal into such a message; it starts after the dialog is set up and is joined before
 * DoModal returns.
 */
#include "platform/windows/dialog/win32_dialog.h"

#include "app/spoken_texts.h"
#include "device/tracing_backend.h"
#include "platform/windows/dialog/resource_ids.h"
#include "platform/windows/screen_reader.h"
#include "platform/windows/utf16.h"
#include "platform/windows/win32_hid_backend.h"

#include <windows.h>

namespace {

constexpr UINT kDispatchDeviceEvents = WM_APP + 2;

HICON LoadAppIcon(int metricX, int metricY) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                       IMAGE_ICON, GetSystemMetrics(metricX),
                                       GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  // Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG. No object is stored
  // yet, and FALSE leaves them to the default handling.
  if (self == nullptr) return FALSE;
  return self->Handle(window, message, wParam, lParam);
}

// A dialog procedure's answer to a message whose result is not TRUE/FALSE.
INT_PTR Answer(HWND window, LONG_PTR result) {
  // The return value only says that the message was handled; the caller of SendMessage receives
  // what is stored under DWLP_MSGRESULT.
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

Win32Dialog::Win32Dialog(HidBackend& backend) : dlg(backend, view), m_backend(backend) {
  // Only a tracing backend yields a recorder; otherwise m_changeRecorder stays null and Handle
  // gives WM_DEVICECHANGE straight to dlg.
  if (auto* tracing = dynamic_cast<TracingBackend*>(&backend)) {
    m_changeRecorder = tracing->RecordingSink(dlg);
  }
}

Win32Dialog::~Win32Dialog() {
  StopEventWatch();
  if (m_bigIcon != nullptr) DestroyIcon(static_cast<HICON>(m_bigIcon));
  if (m_smallIcon != nullptr) DestroyIcon(static_cast<HICON>(m_smallIcon));
}

intptr_t Win32Dialog::DoModal() {
  const INT_PTR result =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), nullptr,
                      DialogProcedure, reinterpret_cast<LPARAM>(this));
  // The window is gone: a device event being sent to it now fails
  // instead of waiting for this thread.
  StopEventWatch();
  return result;
}

intptr_t Win32Dialog::Handle(void* handle, unsigned message, uintptr_t wParam, intptr_t lParam) {
  HWND window = static_cast<HWND>(handle);
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(window);
      return TRUE;
    case kRunOnDialogThread:
      // lParam points to a function held by the sending thread, valid because that thread waits in
      // SendMessageW. The answer 1 is how RunOnDialogThread knows that the call ran.
      Win32DialogView::RunSentCall(lParam);
      return Answer(window, 1);
    case kDispatchDeviceEvents:
      dlg.m_Hid.DispatchDeviceEvents();
      return Answer(window, 1);
    case WM_DEVICECHANGE:
      (m_changeRecorder ? *m_changeRecorder : static_cast<DeviceEventSink&>(dlg))
          .OnDeviceChange(static_cast<uint32_t>(wParam), static_cast<uintptr_t>(lParam));
      return Answer(window, TRUE);
    case WM_SETCURSOR:
      return view.ApplyWaitCursor() ? Answer(window, TRUE) : FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_USB_UPDATE && HIWORD(wParam) == BN_CLICKED) {
        dlg.OnBnClickedUsbUpdate();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {  // Esc and the system menu's Close
        Close(window);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      Close(window);
      return TRUE;
    case WM_DESTROY:
      view.Detach();
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32Dialog::OnInitDialog(void* handle) {
  HWND window = static_cast<HWND>(handle);
  // Attach comes first: until then view has no window and its calls do nothing. The watch starts
  // last, so it dispatches nothing to dlg before dlg's own OnInitDialog has run.
  view.Attach(window);
  m_bigIcon = LoadAppIcon(SM_CXICON, SM_CYICON);
  m_smallIcon = LoadAppIcon(SM_CXSMICON, SM_CYSMICON);
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
  // The system's HID devices announce themselves to this window.
  if (auto* win32 = dynamic_cast<Win32HidBackend*>(&m_backend)) win32->SetNotifyWindow(window);
  SetDlgItemTextW(window, IDC_PROGRESS_NAME, Widen(ProgressBarName()).c_str());
  MakeLiveRegion(GetDlgItem(window, IDC_ANNOUNCE));
  dlg.OnInitDialog();
  StartEventWatch();
}

void Win32Dialog::Close(void* window) {
  if (dlg.OnCancel()) EndDialog(static_cast<HWND>(window), IDCANCEL);
}

void Win32Dialog::StartEventWatch() {
  const HostWaitable waitable = m_backend.EventWaitable();
  if (waitable == kNoWaitable) return;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return;
  m_stopWatch = stop;
  HWND window = static_cast<HWND>(view.Window());
  HANDLE pending = reinterpret_cast<HANDLE>(waitable);
  m_watch = std::thread([window, pending, stop] {
    const HANDLE events[2] = {pending, stop};
    // With both handles signalled the wait reports the lower index, so pending wins over stop.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
      // Returns once dispatched, which clears the signal. Bounded, so that
      // a stop is noticed while the dialog's thread is busy; a late second
      // dispatch finds nothing to do.
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(window, kDispatchDeviceEvents, 0, 0, SMTO_NORMAL, 500, &result) ==
              0 &&
          !IsWindow(window)) {
        // With the window gone this thread can no longer have pending cleared, and the loop could
        // spin on it without this return.
        return;
      }
    }
  });
}

void Win32Dialog::StopEventWatch() {
  // Null when no watch was started or it has been stopped already, which lets the destructor call
  // this again after DoModal.
  if (m_stopWatch == nullptr) return;
  SetEvent(static_cast<HANDLE>(m_stopWatch));
  // Joined before the handle is closed, since the thread still waits on it.
  if (m_watch.joinable()) m_watch.join();
  CloseHandle(static_cast<HANDLE>(m_stopWatch));
  m_stopWatch = nullptr;
}
