// HidBackend over the kernel's hidraw nodes, found and watched with libudev.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_backend.h"

struct udev;
struct udev_monitor;

// Reads vendor and product from a hid device's HID_ID property
// ("0003:00002DC8:00003025"). Empty when the text is not of that form.
struct HidIdentity {
  uint16_t bus = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};
std::optional<HidIdentity> ParseHidId(const char* text);

class LinuxHidBackend : public HidBackend {
 public:
  // The hot-plug monitor is created here, not on registration: EventWaitable()
  // must be ready before the first scan, and nodes-changed events flow
  // without registration. So construct the backend after the system (or a
  // test bed) that produces the uevents is in place.
  LinuxHidBackend();
  ~LinuxHidBackend() override;
  LinuxHidBackend(const LinuxHidBackend&) = delete;
  LinuxHidBackend& operator=(const LinuxHidBackend&) = delete;

  // hidraw nodes in udev's enumeration order. Nodes whose parent hid device
  // carries no readable HID_ID are left out, since their ids are unknown.
  std::vector<HidDeviceInfo> Enumerate() override;

  // open(2) of the node, non-blocking for a handle that reads; errno
  // decides the HidOpenError.
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;

  // True when the monitor exists; from then on add and remove uevents also
  // give kDeviceArrived / kDeviceRemoved.
  bool RegisterNotification() override;
  void UnregisterNotification() override;

  // The monitor's socket, or -1 when libudev could not give one.
  HostWaitable EventWaitable() const override;

  // Drains the monitor without blocking.
  void DispatchEvents(DeviceEventSink& sink) override;

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  bool m_registered = false;
};

// The HidOpenError that an errno of open(2) stands for.
HidOpenError OpenErrorFromErrno(int err);
