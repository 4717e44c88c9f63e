// The image checked and confirmed once, for every layout it can be written
// to; then every supported controller plugged in is updated in a child of
// its own, as flash --all's are, until Ctrl-C.
#include "cli/station_command.h"
#include "app/catalogue.h"

#include <iostream>

#include "cli/catalog_commands.h"
#include "cli/children_start.h"
#include "cli/cli_session.h"
#include "cli/fleet_plan.h"
#include "cli/station_terminal.h"
#include "device/system_name.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "station/child_unit_runner.h"
#include "station/emulated_bench.h"
#include "station/record_file.h"
#include "station/station_child.h"
#include "station/station_image.h"
#include "station/station_loop.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"

// The options are copied because a catalog run replaces the file and demands a signature. Each
// check that can refuse returns its exit code before the runner and the station are built.
int RunStation(const CliOptions& given) {
  CliOptions options = given;
  std::vector<uint16_t> products;
  if (given.fromCatalog) {
    // A nonzero code ends the run here. Otherwise options.file and products now describe the
    // catalog's image, and the steps below treat it like a file given by hand.
    if (const int code = StationImageFromCatalog(given, &options.file, &products)) return code;
    // What the catalog gives is written only as its maker signed it.
    options.requireSignature = true;
  }
  CheckedImage snapshot;
  StationChildSetup child;
  if (const int code = PrepareChildren(options, &snapshot, &child)) return code;
  const std::vector<StationConfirmation> confirmations = StationConfirmations(snapshot);
  if (confirmations.empty()) {
    std::cerr << StationFitsNothing() << "\n";
    return kExitImageRefused;
  }

  const auto now = std::chrono::system_clock::now();
  // Opened before the question is asked, so a record file that cannot be written ends the run
  // before anyone confirms. A notice can come with success too and does not stop the run.
  RecordFile records(options.recordFile);
  std::string error;
  std::string notice;
  if (!records.Open(now, &error, &notice)) {
    std::cerr << UiText(TextKey::StationCannotWriteRecords, {InertText(error)}) << "\n";
    return kExitUsage;
  }
  if (!notice.empty()) {
    std::cerr << UiText(TextKey::StationLeftAlone, {InertText(notice), InertText(records.Path())})
              << "\n";
  }
  // A copy, because CheckFleetSignature gets a pointer to it and may change it. The children
  // receive this value, not options.allowUnsigned.
  bool allowUnsigned = options.allowUnsigned;
  const int refused = CheckFleetSignature(options, snapshot.signature, &allowUnsigned);
  if (refused != kExitOk) return refused;
  if (!ConfirmedForAll(options, StationQuestion(confirmations), StationRequest(), std::cerr)) {
    std::cerr << UiText(TextKey::CliCancelled) << "\n";
    return kExitCancelled;
  }
  std::cerr << UiText(TextKey::StationRecords, {InertText(records.Path())}) << "\n"
            << UiText(TextKey::TerminalPlugIn) << "\n";

  StationSetup setup;
  setup.imageName = StationFileName(options.file);
  setup.imageSha256 = snapshot.sha256;
  setup.signature = RecordedSignature(snapshot.signature);
  setup.maxParallel = options.maxParallel;
  setup.stationName = HostMachineName();
  setup.program = KORVEX_VERSION;
  for (const StationConfirmation& c : confirmations) setup.confirmed.push_back(c.text);
  setup.stallAfter = std::chrono::seconds(options.stallSeconds);

  child.confirmations = confirmations;
  child.allowUnsigned = allowUnsigned;
  child.requireSignature = options.requireSignature;
  // Older firmware is refused where trusted keys are installed, so that
  // nothing changes for a station that does not use signing.
  child.refuseOlder = !options.allowOlder && SigningInUse(snapshot.signature);
  child.products = products;
  // The lambda holds child by reference, so child must outlive the runner. It does, being declared
  // earlier and therefore destroyed later.
  ChildUnitRunner runner(
      [&child](const StationPort& port) { return StationChildArguments(child, port); });
  std::unique_ptr<HidBackend> backend;
  std::unique_ptr<EmulatedBench> bench;
  // Exactly one of bench and backend is set. The loop below relies on that when it picks the
  // bench's backend if there is a bench, and the other one if not.
  if (options.simulate) {
    bench = std::make_unique<EmulatedBench>(EmulatedBenchSetup{
        *options.simulate, options.simulatedControllers, options.simulatedReplyMs,
        std::chrono::milliseconds(options.simulatePlugEveryMs)});
  } else {
    backend = MakeCliBackend(options);
  }

  const HostWaitable interrupts = HostCatchInterrupts();
  std::unique_ptr<StationTerminal> view;
  std::unique_ptr<Station> station;
  // The view reads the station; both live as long as the loop.
  struct Forward : StationView {
    // Station wants its view when it is built, and StationTerminal wants the station. This
    // forwarder breaks the circle, but to is null until the terminal exists, so no callback may
    // arrive before it is set.
    StationTerminal* to = nullptr;
    void PortChanged(const StationPort& p) override { to->PortChanged(p); }
    void TotalsChanged(const StationTotals& t) override { to->TotalsChanged(t); }
    void Line(const StationPort* p, const std::string& s) override { to->Line(p, s); }
    void Recorded(const AttemptRecord& r) override { to->Recorded(r); }
  } forward;
  station = std::make_unique<Station>(setup, runner, records, forward);
  view = std::make_unique<StationTerminal>(*station, options.json,
                                           StderrIsTerminal() ? stderr : nullptr);
  forward.to = view.get();

  StationLoopHooks hooks;
  if (bench) bench->Hook(&hooks);
  RunStationLoop(*station, runner, bench ? &bench->Backend() : backend.get(), interrupts, hooks);
  view->Summary(records.Path());

  const StationTotals& totals = station->Totals();
  // A halted station fails the run even if no update failed. Refused controllers alone do not: 5
  // succeeded and 2 refused gives kExitOk, while a single stopped one gives kExitUpdateFailed.
  if (!station->Halted().empty()) return kExitUpdateFailed;
  return totals.failed + totals.stopped > 0 ? kExitUpdateFailed : kExitOk;
}
