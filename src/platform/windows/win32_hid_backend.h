// HidBackend over the Windows HID class driver: SetupDi and HidD for
// discovery, CreateFileW handles, overlapped WriteFile of whole reports and
// overlapped ReadFile, each with a bounded wait. Device changes come as WM_DEVICECHANGE to a
// window of the front end, registered here.
#pragma once

#include <cstdint>
#include <functional>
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
  // access rights, only to read its ids, and closed again. Port and
  // serial come from the USB device above it in the device tree (see
  // usb_place.h); both stay empty where there is none, as under Wine.
  std::vector<HidDeviceInfo> Enumerate() override;

  // CreateFileW, overlapped for every access: reads wait for their
  // time-out, writes for DefaultReportIoLimits().writeTimeoutMs.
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

// The bounds of a connection's overlapped requests.
struct Win32ReportIoLimits {
  // A write not complete in this time is cancelled and fails, and the
  // connection counts as gone from then on (later calls fail at once).
  uint32_t writeTimeoutMs = 3000;
  // How long a cancelled request may take to end. One that has not ended
  // by then keeps its memory for good and the connection counts as gone:
  // a driver that ignores cancelling cannot hang the update.
  uint32_t cancelGraceMs = 1000;
};

// The bounds the product uses, derived from the protocol's read time-out
// (see the reasons in the definition).
Win32ReportIoLimits DefaultReportIoLimits();

// The connection that Open returns, built on a handle opened with
// FILE_FLAG_OVERLAPPED (which it takes over and closes), for tests that
// drive it through a pipe. beforeCancel, when given, runs each time a
// request has not completed in its time, just before it is cancelled, with
// the request's event (set once the request has completed): a test makes
// a report arrive at that moment.
std::unique_ptr<HidConnection> MakeWin32HidConnection(
    void* handle, const Win32ReportIoLimits& limits,
    std::function<void(void* requestDone)> beforeCancel = {});

// The HidOpenError that a Win32 error of CreateFileW stands for.
HidOpenError OpenErrorFromWin32(unsigned long code);
