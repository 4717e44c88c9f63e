// The one place where a front end picks its device backend: the built-in
// emulated controller for --simulate, the system's HID devices otherwise
// (hidraw on Linux, the HID class driver on Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "sim/sim_presets.h"

// With simulated, its keeper's notices (a state that could not be taken)
// go to *notices.
std::unique_ptr<HidBackend> MakeFrontEndBackend(
    const std::optional<SimulatedControllers>& simulated,
    std::vector<std::string>* notices = nullptr);

// Where the system hands device changes to a window (Windows), a hidden
// window of the calling thread that passes them to a sink. Messages reach
// it while that thread waits in HostWaitAny. Backends whose changes come
// through EventWaitable() need none.
class DeviceEventRoute {
 public:
  virtual ~DeviceEventRoute() = default;
  // Where WM_DEVICECHANGE goes from now on; null drops them.
  virtual void SetSink(DeviceEventSink* sink) = 0;
};

// Null when backend needs no window for its changes.
std::unique_ptr<DeviceEventRoute> MakeDeviceEventRoute(HidBackend& backend);
