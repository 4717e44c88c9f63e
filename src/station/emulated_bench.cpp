#include "station/emulated_bench.h"

#include "sim/sim_presets.h"

EmulatedBench::EmulatedBench(const EmulatedBenchSetup& setup)
    : m_setup(setup), m_backend(std::make_unique<SimHidBackend>()) {
  PlugSimulatedControllers(*m_backend, setup.product, setup.controllers, setup.replyMs);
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
    std::shared_ptr<EmulatedController> fresh = MakeSimulatedController(m_setup.product);
    if (m_setup.replyMs > 0) fresh->SetReplyDelay(m_setup.replyMs);
    m_backend->Plug(fresh, m_due.front().second);
    m_due.pop_front();
  }
  if (m_due.empty()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_due.front().first - now);
}
