// A message-only window that passes WM_DEVICECHANGE to a DeviceEventSink:
// the window that a front end without a dialog (the CLI, tests) registers
// for device notifications. Its messages are handled on the thread that
// created it, while that thread pumps messages.
#pragma once

#include <atomic>

#include "device/hid_backend.h"

class DeviceEventWindow {
 public:
  DeviceEventWindow();
  ~DeviceEventWindow();
  DeviceEventWindow(const DeviceEventWindow&) = delete;
  DeviceEventWindow& operator=(const DeviceEventWindow&) = delete;

  // The HWND; null when the window could not be created.
  void* Handle() const { return m_window; }
  void SetSink(DeviceEventSink* sink) { m_sink = sink; }

  // For the window procedure.
  void Deliver(uint32_t eventType, uintptr_t eventData);

 private:
  void* m_window = nullptr;
  std::atomic<DeviceEventSink*> m_sink{nullptr};
};
