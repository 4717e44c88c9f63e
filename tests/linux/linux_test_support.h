// Shared pieces of the hidraw backend tests.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "device/hid_backend.h"

// Records device-change events in the order they came.
class RecordingSink : public DeviceEventSink {
 public:
  void OnDeviceChange(uint32_t eventType, uintptr_t) override { events.push_back(eventType); }
  std::vector<uint32_t> events;
};

// Dispatches the backend's events into sink until it holds count events or
// no uevent came for a few seconds.
inline void CollectEvents(HidBackend& backend, RecordingSink& sink, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sink.events.size() < count && std::chrono::steady_clock::now() < deadline) {
    const HostWaitable events = backend.EventWaitable();
    if (HostWaitAny(&events, 1, 100) != 0) backend.DispatchEvents(sink);
  }
}
