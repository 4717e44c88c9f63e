// The emulated bench of --simulate: the station's own view of the
// emulated controllers (each child emulates its own), where a controller
// is pulled out as soon as its result is known and, when asked, a fresh one
// is plugged into the same port after a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "sim/sim_backend.h"
#include "station/station_loop.h"

struct EmulatedBenchSetup {
  uint16_t product = 0;
  uint32_t controllers = 1;
  uint32_t replyMs = 0;
  std::chrono::milliseconds plugEvery{0};  // 0: a pulled port stays empty
};

class EmulatedBench {
 public:
  explicit EmulatedBench(const EmulatedBenchSetup& setup);

  HidBackend& Backend() { return *m_backend; }
  // Pulls and plugs through the loop's hooks (nothing without plugEvery).
  void Hook(StationLoopHooks* hooks);

  void Ended(const std::string& port);
  // Plugs what is due; how long until the next, if any.
  std::optional<std::chrono::milliseconds> Tick();

 private:
  EmulatedBenchSetup m_setup;
  std::unique_ptr<SimHidBackend> m_backend;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_due;
};
