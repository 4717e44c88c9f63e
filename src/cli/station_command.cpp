// The image checked and confirmed once, for every layout it can be written
// to; then every supported controller plugged in is updated in a child of
// its own, as flash --all's are, until Ctrl-C.
#include "cli/station_command.h"

#include <iostream>

#include "app/end_messages.h"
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

namespace {

bool Confirmed(const CliOptions& options, const std::string& question) {
  if (options.yes) {
    if (!options.json) std::cerr << question << Say(" (confirmed by --yes)\n", "（--yes：确定）\n");
    return true;
  }
  std::cerr << question << "\n"
            << StationRequest() << Say(" [OK: y / Cancel: N] ", "[确定 y / 取消 N] ");
  std::string reply;
  const bool answered = static_cast<bool>(std::getline(std::cin, reply));
  if (!answered) std::cerr << "\n" << UnansweredMessage() << "\n";
  return answered &&
         (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" || reply == "OK");
}

}  // namespace

int RunStation(const CliOptions& options) {
  const std::string self = ChildProgram();
  if (self.empty()) return kExitUpdateFailed;
  const std::string image = HostAbsolutePath(options.file);
  FleetImage snapshot;
  if (!ReadFleetImage(options.file, &snapshot)) return kExitImageRefused;
  const std::vector<StationConfirmation> confirmations = StationConfirmations(snapshot);
  if (confirmations.empty()) {
    std::cerr << StationFitsNothing() << "\n";
    return kExitImageRefused;
  }

  const auto now = std::chrono::system_clock::now();
  RecordFile records(options.recordFile);
  std::string error;
  std::string notice;
  if (!records.Open(now, &error, &notice)) {
    std::cerr << Say("Cannot write the records: ", "无法写入记录：") << error
              << Say(". Give a file you can write with --record.",
                     "。请用 --record 指定可写的文件。")
              << "\n";
    return kExitUsage;
  }
  if (!notice.empty()) {
    std::cerr << Say("Left alone, not a record file of its own: ", "已跳过（不是普通记录文件）：")
              << notice << Say(". The records go to ", "。记录将写入 ") << records.Path()
              << Say(".", "。") << "\n";
  }
  if (!Confirmed(options, StationQuestion(confirmations))) {
    std::cerr << Say("Cancelled: nothing was written.", "已取消：未写入任何数据。") << "\n";
    return kExitCancelled;
  }
  std::cerr << Say("Records: ", "记录：") << records.Path() << "\n"
            << Say("Plug controllers in; each one is updated once. Ctrl-C ends the station.",
                   "请插入手柄，每个手柄更新一次。按 Ctrl-C 结束工作站。")
            << "\n";

  StationSetup setup;
  setup.imageName = StationFileName(options.file);
  setup.imageSha256 = snapshot.sha256;
  setup.maxParallel = options.maxParallel;
  setup.stationName = HostMachineName();
  setup.program = KORVEX_VERSION;
  for (const StationConfirmation& c : confirmations) setup.confirmed.push_back(c.text);
  setup.stallAfter = std::chrono::seconds(options.stallSeconds);

  StationChildSetup child;
  child.cli = self;
  child.image = image;
  child.sha256 = snapshot.sha256;
  child.confirmations = confirmations;
  child.simulate = options.simulate;
  child.simulatedControllers = options.simulatedControllers;
  child.simulatedReplyMs = options.simulatedReplyMs;
  child.verbose = options.verbose;
  ChildUnitRunner runner(
      [&child](const StationPort& port) { return StationChildArguments(child, port); });
  std::unique_ptr<HidBackend> backend;
  std::unique_ptr<EmulatedBench> bench;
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
  RunStationLoop(*station, runner, bench ? bench->Backend() : *backend, interrupts, hooks);
  view->Summary(records.Path());

  const StationTotals& totals = station->Totals();
  if (!station->Halted().empty()) return kExitUpdateFailed;
  return totals.failed + totals.stopped > 0 ? kExitUpdateFailed : kExitOk;
}
