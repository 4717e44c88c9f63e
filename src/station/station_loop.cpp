#include "station/station_loop.h"

#include <algorithm>
#include <vector>

namespace {

// Only that something changed matters: the devices are enumerated anew.
class ChangeFlag : public DeviceEventSink {
 public:
  void OnDeviceChange(uint32_t, uintptr_t) override { changed = true; }
  bool changed = false;
};

// The attempts that ended since the last look, for the emulated bench.
class EndWatch {
 public:
  // Ports that had already ended when the watch began are not reported.
  explicit EndWatch(const Station& station) : m_station(station) { Snapshot(); }
  template <typename F>
  void Report(F&& ended) {
    const auto& ports = m_station.Ports();
    for (size_t i = 0; i < ports.size(); ++i) {
      const bool hasEnded = ports[i].state == StationPort::State::Ended;
      // A port beyond the snapshot was added since, so its end is new too.
      if (hasEnded && (i >= m_ended.size() || !m_ended[i])) ended(ports[i].port);
    }
    Snapshot();
  }

 private:
  void Snapshot() {
    m_ended.clear();
    for (const StationPort& port : m_station.Ports()) {
      m_ended.push_back(port.state == StationPort::State::Ended);
    }
  }
  const Station& m_station;
  std::vector<bool> m_ended;
};

}  // namespace

void RunStationLoop(Station& station, ChildUnitRunner& runner, HidBackend* backend,
                    HostWaitable interrupts, const StationLoopHooks& hooks) {
  ChangeFlag flag;
  EndWatch ends(station);
  auto lastScan = std::chrono::steady_clock::now();
  if (backend != nullptr) {
    backend->RegisterNotification();
    station.Seen(backend->Enumerate(), std::chrono::system_clock::now(), lastScan);
  }
  for (;;) {
    if (station.Finished()) break;
    std::vector<HostWaitable> waitables;
    if (interrupts != kNoWaitable) waitables.push_back(interrupts);
    if (backend != nullptr && backend->EventWaitable() != kNoWaitable)
      waitables.push_back(backend->EventWaitable());
    runner.AddWaitables(&waitables);
    auto wait = std::chrono::milliseconds(200);
    if (hooks.tick) {
      if (const auto next = hooks.tick())
        wait = std::clamp(*next, std::chrono::milliseconds(1), wait);
    }
    // The host waits on a bounded number; whatever is left out is still
    // read at every wake-up below.
    if (waitables.size() > 32) waitables.resize(32);
    HostWaitAny(waitables.data(), waitables.size(), static_cast<uint32_t>(wait.count()));

    auto steady = std::chrono::steady_clock::now();
    // A window's loop has none of its own: the window takes them and
    // says what they mean (stopRequested).
    if (interrupts != kNoWaitable) {
      for (int n = HostTakeInterrupts(); n > 0; --n) station.Interrupt(steady);
    }
    if (hooks.stopRequested && hooks.stopRequested()) station.Interrupt(steady);

    runner.Pump(station);
    if (hooks.attemptEnded) ends.Report(hooks.attemptEnded);
    if (hooks.tick) hooks.tick();

    steady = std::chrono::steady_clock::now();
    if (backend != nullptr) {
      flag.changed = false;
      backend->DispatchEvents(flag);
      steady = std::chrono::steady_clock::now();
      if (flag.changed || steady - lastScan >= hooks.rescanEvery) {
        lastScan = steady;
        station.Seen(backend->Enumerate(), std::chrono::system_clock::now(), steady);
      }
    }
    station.Tick(steady);
  }
  if (backend != nullptr) backend->UnregisterNotification();
}
