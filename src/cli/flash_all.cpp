// flash --all: the image checked and confirmed once, then a station run
// on the controllers connected now: one child process per controller
// running the ordinary single update, all at once, and the end once each
// has its result. Children keep every controller's update apart (the
// engine's state is process-wide) and let one that hangs or fails leave
// the others alone.
#include "cli/flash_all.h"
#include "app/catalogue.h"

#include <iostream>

#include "app/end_messages.h"
#include "app/texts.h"
#include "cli/children_start.h"
#include "cli/cli_session.h"
#include "cli/fleet_plan.h"
#include "cli/fleet_view.h"
#include "device/wire_trace.h"
#include "platform/child_process.h"
#include "station/child_unit_runner.h"
#include "station/controller_files.h"
#include "station/station.h"
#include "station/station_child.h"
#include "station/station_loop.h"
#include "station/update_account.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"
#include "update/output_guard.h"

namespace {

// A row's result: the words of the child where it ended by itself.
std::string ResultFor(const FleetUnit& unit, const AttemptEnd& end) {
  if (!end.started) return end.why;
  if (!end.endedBy.empty()) return FailureAt(end.endedBy, unit.percent);
  if (!end.how.empty()) return FailureAt(end.how, unit.percent);
  if (end.exitCode == kExitOk && end.code != kExitOk)
    return FailureAt(NoResultText(), unit.percent);
  switch (end.exitCode) {
    case kExitOk:
      return unit.result.empty() ? "Updated successful!" : unit.result;
    case kExitNoController:
      return UiText(TextKey::StationControllerNotFound);
    case kExitImageRefused:
      return UiText(TextKey::FleetImageRefused);
    case kExitCancelled:
      return UiText(TextKey::FleetCancelled);
    case kExitInterrupted:
      return FailureAt(UiText(TextKey::FleetInterrupted), unit.percent);
    default:
      return FailureAt(unit.result, unit.percent);
  }
}

// The station's run shown as flash --all shows it: a row per controller
// that follows the child's own events, and the children's JSON passed on
// with the controller in front.
class BatchView : public StationView {
 public:
  BatchView(std::vector<FleetUnit>& units, bool json) : m_units(units), m_view(units, json) {
    const auto now = std::chrono::steady_clock::now();
    for (FleetUnit& unit : m_units) unit.started = now;
  }
  FleetView& View() { return m_view; }

  void PortChanged(const StationPort& port) override {
    FleetUnit* unit = Find(port);
    if (unit != nullptr && port.state == StationPort::State::Updating && unit->state == "starting")
      unit->state = UiText(TextKey::FleetStarted);
  }
  void TotalsChanged(const StationTotals&) override {}
  void Recorded(const AttemptRecord&) override {}
  void Line(const StationPort* port, const std::string& text) override {
    m_view.Line(port != nullptr ? Find(*port) : nullptr, text);
  }
  void UnitEvent(const StationPort& port, const UnitEventLine& event) override;
  void AttemptEnded(const StationPort& port) override;

 private:
  FleetUnit* Find(const StationPort& port) {
    for (FleetUnit& unit : m_units) {
      if (unit.path == port.port) return &unit;
    }
    return nullptr;
  }

  std::vector<FleetUnit>& m_units;
  FleetView m_view;
};

void BatchView::UnitEvent(const StationPort& port, const UnitEventLine& event) {
  FleetUnit* found = Find(port);
  if (found == nullptr) return;
  FleetUnit& unit = *found;
  const std::string kind = event.Field("event");
  if (kind.empty()) {
    if (!event.line.empty()) m_view.Line(&unit, event.line);
    return;
  }
  if (kind == "progress") {
    unit.percent = port.percent;
    unit.state = unit.phase.empty() ? UiText(TextKey::StationPhaseWriting) : unit.phase;
  } else if (kind == "phase") {
    const std::string phase = event.Field("phase");
    unit.phase = phase == "comparing"   ? UiText(TextKey::StationPhaseComparing)
                 : phase == "verifying" ? UiText(TextKey::StationPhaseVerifying)
                 : phase == "finishing" ? UiText(TextKey::StationPhaseFinishing)
                                        : UiText(TextKey::StationPhaseWriting);
    unit.state = unit.phase;
  } else if (kind == "message") {
    const std::string text = event.Field("text");
    // The advice after a failure is for the user, not the result's name.
    if (IsAfterFailureAdvice(text)) {
      if (!m_view.IsJson()) {
        m_view.Line(&unit, text);
        return;
      }
    } else {
      unit.state = text;
      unit.result = unit.state;
    }
  } else if (kind == "confirm") {
    unit.state = UiText(TextKey::FleetConfirmed);
  } else if (kind == "title") {
    unit.state = UiText(TextKey::FleetIdentified);
  } else if (kind == "note") {
    if (!m_view.IsJson()) {
      m_view.Line(&unit, event.Field("text"));
      return;
    }
  } else if (kind == "counts") {
    if (!m_view.IsJson()) return;  // the percent tells the user as much
  } else if (kind == "result") {
    unit.logFile = port.logFile;
    // The exit's name is for scripts; the row keeps the child's own words
    // until the end's text replaces them.
    if (!m_view.IsJson()) return;
  }
  m_view.Event(unit, event.line);
}

void BatchView::AttemptEnded(const StationPort& port) {
  FleetUnit* found = Find(port);
  if (found == nullptr) return;
  FleetUnit& unit = *found;
  const AttemptEnd& end = port.lastEnd;
  unit.ended = true;
  unit.finished = end.started ? std::chrono::steady_clock::now() : unit.started;
  unit.code = end.code;
  unit.endedBy = end.endedBy;
  unit.result = ResultFor(unit, end);
  unit.state = unit.result;
  // One that never started has nothing to tell but its row.
  if (end.started) m_view.Event(unit, {});
}

// Where nothing is recorded: flash --all's summary is its record.
class NoRecords : public RecordSink {
 public:
  bool Append(const AttemptRecord&, std::string*) override { return true; }
};

}  // namespace

int RunFlashAll(const CliOptions& options) {
  CheckedImage snapshot;
  StationChildSetup child;
  if (const int code = PrepareChildren(options, &snapshot, &child)) return code;

  // The controllers connected now; later arrivals wait for the next run.
  std::vector<FleetUnit> units = PlanFleet(options, snapshot);
  if (units.empty()) {
    std::cerr << NoControllerMessage() << "\n";
    return kExitNoController;
  }
  // Each child checks its own files only once it runs, when others may be
  // writing already: every name they will write is checked first.
  std::vector<OutputFile> outputs;
  for (const FleetUnit& unit : units) {
    if (!options.trace.empty()) {
      outputs.push_back({"--trace", "the trace", PerDeviceFile(options.trace, unit.path)});
    }
    outputs.push_back({"--log", "the log", unit.logFile});
  }
  const std::string overwrite = OutputOverInput(
      outputs, {{"the firmware image", options.file},
                {"the trace that '--simulate-from' replays,", options.simulateFrom}});
  if (!overwrite.empty()) {
    std::cerr << "korvex-update-cli: " << overwrite << "\n";
    return kExitUsage;
  }
  for (const FleetUnit& unit : units) {
    const std::string trace =
        options.trace.empty() ? std::string() : PerDeviceFile(options.trace, unit.path);
    if (!trace.empty() && WireTrace::HoldsOtherThanATrace(trace)) {
      std::cerr << "korvex-update-cli: cannot write the trace " << InertText(trace) << ": "
                << WireTrace::WriteOverRefusal() << "\n";
      return kExitUsage;
    }
  }
  bool anyWritable = false;
  for (FleetUnit& unit : units) {
    if (unit.confirmation.empty()) {
      std::cerr << UiText(TextKey::FleetRefusedOne, {unit.path, unit.refusal}) << "\n";
    } else {
      anyWritable = true;
    }
  }
  if (!anyWritable) {
    std::cerr << UiText(TextKey::FleetNothingWritten) << "\n";
    return kExitImageRefused;
  }
  bool allowUnsigned = options.allowUnsigned;
  const int refused = CheckFleetSignature(options, snapshot.signature, &allowUnsigned);
  if (refused != kExitOk) return refused;
  if (!ConfirmedForAll(options, FleetVersions(units), UiText(TextKey::FleetQuestion), std::cout)) {
    std::cerr << UiText(TextKey::CliCancelled) << "\n";
    return kExitCancelled;
  }

  StationSetup setup;
  setup.maxParallel = units.size();  // all at once
  setup.stallAfter = std::chrono::seconds(options.stallSeconds);
  setup.words.interrupted = UiText(TextKey::FleetInterruptedWaiting);
  setup.words.stopping = UiText(TextKey::FleetStopping);
  setup.words.notStarted = UiText(TextKey::StationNotStarted);
  std::vector<BatchUnit> batch;
  for (const FleetUnit& unit : units) {
    batch.push_back(
        {unit.path, unit.confirmation, UiText(TextKey::FleetRefusedResult, {unit.refusal})});
  }

  child.simulateFresh = options.simulateFresh;
  child.trace = options.trace;
  // Each child checks the signature again over the bytes it writes; the
  // user's answer to the unsigned question was given here, once.
  child.allowUnsigned = allowUnsigned;
  child.requireSignature = options.requireSignature;
  ChildUnitRunner runner(
      [&child](const StationPort& port) { return StationChildArguments(child, port); });
  NoRecords records;
  BatchView view(units, options.json);
  Station station(setup, runner, records, view);

  const HostWaitable interrupts = HostCatchInterrupts();
  view.View().Draw();
  station.TakeBatch(batch, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  view.View().Draw();
  RunStationLoop(station, runner, nullptr, interrupts, {});

  const int worst = station.Totals().worst;
  view.View().Summary(worst, station.Draining());
  return worst;
}
