/*
 * Turns the WM_DEVICECHANGE messages of a message-only window into calls on a sink. The
 * constructor creates the window and stores the object's address in it; the window procedure reads
 * that address back and calls Deliver. The object must be destroyed on the thread that created it,
 * since DestroyWindow fails from another.
 */
#include "platform/windows/device_event_window.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include "device/system_codes.h"

// WM_DEVICECHANGE's kind goes to the sink as it comes.
static_assert(kDeviceNodesChanged == DBT_DEVNODES_CHANGED && kDeviceArrived == DBT_DEVICEARRIVAL &&
              kDeviceRemoved == DBT_DEVICEREMOVECOMPLETE);

namespace {

constexpr wchar_t kClassName[] = L"KorvexUpdateDeviceEvents";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto* self = reinterpret_cast<DeviceEventWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Null while CreateWindowExW is still running, before the constructor has stored the address.
    if (self != nullptr)
      self->Deliver(static_cast<uint32_t>(wParam), static_cast<uintptr_t>(lParam));
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterWindowClass() {
  // The static runs the registration once per process, as a second one under the same name would
  // fail.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

DeviceEventWindow::DeviceEventWindow() {
  RegisterWindowClass();
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_window = window;
}

DeviceEventWindow::~DeviceEventWindow() {
  if (m_window != nullptr) DestroyWindow(static_cast<HWND>(m_window));
}

void DeviceEventWindow::Deliver(uint32_t eventType, uintptr_t eventData) {
  // Loaded once, so that the test and the call use the same pointer even if SetSink runs between
  // them.
  DeviceEventSink* sink = m_sink.load();
  if (sink != nullptr) sink->OnDeviceChange(eventType, eventData);
}
