#include "station/emulated_bench.h"

#include "device/device_state.h"
#include "sim/sim_presets.h"

// The station only sees controllers come and go; each update's child
// process emulates the controller it talks to. So what is plugged here
// needs no flash of its own, which keeps the station's memory flat over a
// long run.
EmulatedBench::EmulatedBench(const EmulatedBenchSetup& setup)
    : m_setup(setup), m_backend(std::make_unique<SimHidBackend>()) {
  for (uint32_t k = 1; k <= setup.controllers; ++k) {
    m_backend->PlugForeign(kVendorId, setup.product, SimulatedPath(k, setup.controllers));
  }
}

void EmulatedBench::Hook(StationLoopHooks* hooks) {
  if (m_setup.plugEvery.count() == 0) return;
  hooks->attemptEnded = [this](const std::string& port) { Ended(port); };
  hooks->tick = [this] { return Tick(); };
}

void EmulatedBench::Ended(const std::string& port) {
  if (m_setup.plugEvery.count() == 0) return;
  m_backend->Unplug(port);
  m_due.push_back({std::chrono::steady_clock::now() + m_setup.plugEvery, port});
}

std::optional<std::chrono::milliseconds> EmulatedBench::Tick() {
  const auto now = std::chrono::steady_clock::now();
  while (!m_due.empty() && m_due.front().first <= now) {
    m_backend->PlugForeign(kVendorId, m_setup.product, m_due.front().second);
    m_due.pop_front();
  }
  if (m_due.empty()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_due.front().first - now);
}
