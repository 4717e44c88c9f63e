// The station's event loop: device changes, the children's output,
// Ctrl-C, stalled updates, until it is interrupted and the updates under
// way have ended.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "device/hid_backend.h"
#include "station/child_unit_runner.h"
#include "station/station.h"

struct StationLoopHooks {
  // A window's Stop: asked at every wake-up; true counts as one Ctrl-C.
  std::function<bool()> stopRequested;
  // An attempt on this port ended (the emulated bench pulls and plugs).
  std::function<void(const std::string& port)> attemptEnded;
  // Due work of the emulated bench; returns how long until its next, if any.
  std::function<std::optional<std::chrono::milliseconds>()> tick;
  // How often the devices are looked at even without an event, for
  // systems that miss some.
  std::chrono::milliseconds rescanEvery{1000};
};

// backend null: no devices are looked at (a batch took its controllers at
// the start).
void RunStationLoop(Station& station, ChildUnitRunner& runner, HidBackend* backend,
                    HostWaitable interrupts, const StationLoopHooks& hooks);
