#include "station/station_session.h"

#include <algorithm>
#include <chrono>

#include "device/host_system.h"
#include "device/system_name.h"
#include "station/child_unit_runner.h"
#include "station/emulated_bench.h"
#include "station/record_file.h"
#include "station/station.h"
#include "station/station_child.h"
#include "station/station_loop.h"

struct StationSession::Parts : StationView {
  Parts(const StationOptions& given, Events told)
      : options(given), events(std::move(told)), records(given.recordFile) {}

  // Progress comes many times a second per port: only the latest of each
  // is kept. A change of state is kept in order, so that no result is missed.
  void PortChanged(const StationPort& port) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto last = std::find_if(pendingPorts.rbegin(), pendingPorts.rend(),
                             [&](const StationPort& p) { return p.port == port.port; });
    if (last != pendingPorts.rend() && last->state == port.state) {
      *last = port;
    } else {
      pendingPorts.push_back(port);
    }
    Notify();
  }
  void TotalsChanged(const StationTotals& totals) override {
    std::lock_guard<std::mutex> lock(mutex);
    pendingTotals = totals;
    Notify();
  }
  void Line(const StationPort* port, const std::string& text) override {
    if (port == nullptr && events.line) events.line(text);  // a tile shows its port's
  }
  void Recorded(const AttemptRecord&) override {
    if (events.recorded) events.recorded(records.Path(), station->Halted());
  }
  // With the mutex held.
  void Notify() {
    if (notified) return;
    notified = true;
    if (events.pending) events.pending();
  }

  HidBackend& Backend() { return bench ? bench->Backend() : *backend; }

  StationOptions options;
  Events events;
  RecordFile records;
  StationChildSetup child;
  std::unique_ptr<ChildUnitRunner> runner;
  std::unique_ptr<EmulatedBench> bench;
  std::unique_ptr<HidBackend> backend;
  std::unique_ptr<Station> station;
  StationLoopHooks hooks;

  std::mutex mutex;
  std::vector<StationPort> pendingPorts;
  std::optional<StationTotals> pendingTotals;
  bool notified = false;
};

StationSession::StationSession(const StationOptions& options, Events events)
    : m_parts(std::make_unique<Parts>(options, std::move(events))) {}

StationSession::~StationSession() {
  if (m_worker.joinable()) {
    // Nothing may outlive the window: the updates under way are ended.
    EndEverything();
    m_worker.join();
  }
}

bool StationSession::OpenRecords(std::string* error, std::string* notice) {
  return m_parts->records.Open(std::chrono::system_clock::now(), error, notice);
}

const std::string& StationSession::RecordPath() const {
  return m_parts->records.Path();
}

void StationSession::Start(const std::string& cli, const std::string& imagePath,
                           const CheckedImage& image,
                           const std::vector<StationConfirmation>& confirmations,
                           const std::function<std::unique_ptr<HidBackend>()>& usb) {
  Parts& run = *m_parts;
  const StationOptions& options = run.options;
  run.child.cli = cli;
  run.child.image = HostAbsolutePath(imagePath);
  run.child.sha256 = image.sha256;
  run.child.confirmations = confirmations;
  run.child.simulate = options.simulate;
  run.child.simulatedControllers = options.simulatedControllers;
  run.child.simulatedReplyMs = options.simulatedReplyMs;
  run.runner = std::make_unique<ChildUnitRunner>(
      [child = run.child](const StationPort& port) { return StationChildArguments(child, port); });
  if (options.simulate) {
    run.bench = std::make_unique<EmulatedBench>(EmulatedBenchSetup{
        *options.simulate, options.simulatedControllers, options.simulatedReplyMs,
        std::chrono::milliseconds(options.simulatePlugEveryMs)});
    run.bench->Hook(&run.hooks);
  } else {
    run.backend = usb();
  }
  StationSetup setup;
  setup.imageName = StationFileName(imagePath);
  setup.imageSha256 = image.sha256;
  setup.maxParallel = options.maxParallel;
  setup.stationName = HostMachineName();
  setup.program = KORVEX_VERSION;
  for (const StationConfirmation& c : confirmations) setup.confirmed.push_back(c.text);
  run.station = std::make_unique<Station>(setup, *run.runner, run.records, run);
  run.hooks.stopRequested = [this] {
    if (m_presses.load() <= 0) return false;
    --m_presses;
    return true;
  };
  m_worker = std::thread([&run] {
    RunStationLoop(*run.station, *run.runner, run.Backend(), kNoWaitable, run.hooks);
    if (run.events.ended) run.events.ended();
  });
}

void StationSession::Take(std::vector<StationPort>* ports, std::optional<StationTotals>* totals) {
  std::lock_guard<std::mutex> lock(m_parts->mutex);
  ports->clear();
  ports->swap(m_parts->pendingPorts);
  *totals = m_parts->pendingTotals;
  m_parts->pendingTotals.reset();
  m_parts->notified = false;
}

void StationSession::PressStop() {
  if (m_level >= 2) return;
  ++m_level;
  ++m_presses;
}

void StationSession::EndEverything() {
  if (m_level >= 2) return;
  m_presses += 2 - m_level;
  m_level = 2;
}

void StationSession::Join() {
  if (m_worker.joinable()) m_worker.join();
}
