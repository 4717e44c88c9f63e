// HidBackend over the Windows HID class driver: SetupDi and HidD for
// discovery, CreateFileW handles, WriteFile of whole reports, overlapped
// ReadFile with a timed wait. Device changes come as WM_DEVICECHANGE to a
// window of the front end, registered here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_backend.h"

class Win32HidBackend : public HidBackend {
 public:
  Win32HidBackend() = default;
  ~Win32HidBackend() override;
  Win32HidBackend(const Win32HidBackend&) = delete;
  Win32HidBackend& operator=(const Win32HidBackend&) = delete;

  // The window (an HWND) that RegisterNotification signs up for arrival
  // and removal of HID interfaces; its window procedure passes
  // WM_DEVICECHANGE on to the dialog.
  void SetNotifyWindow(void* window) { m_notifyWindow = window; }

  // HID interfaces present, in SetupDi's order. Each is opened without
  // access rights, only to read its ids, and closed again.
  std::vector<HidDeviceInfo> Enumerate() override;

  // CreateFileW: Write is synchronous, Read and ReadWrite are overlapped.
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;

  bool RegisterNotification() override;
  void UnregisterNotification() override;

  // Changes arrive as window messages, not through a waitable.
  HostWaitable EventWaitable() const override { return kNoWaitable; }
  void DispatchEvents(DeviceEventSink&) override {}

 private:
  void* m_notifyWindow = nullptr;
  void* m_registration = nullptr;
};

// The HidOpenError that a Win32 error of CreateFileW stands for.
HidOpenError OpenErrorFromWin32(unsigned long code);
