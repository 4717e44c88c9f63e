// The image checked and confirmed once, for every layout it can be written
// to; then every supported controller plugged in is updated in a child of
// its own, as flash --all's are, until Ctrl-C.
#include "cli/station_command.h"

#include <cstdio>
#include <deque>
#include <iostream>

#include "cli/cli_session.h"
#include "cli/fleet_plan.h"
#include "cli/station_terminal.h"
#include "device/device_state.h"
#include "device/system_name.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "sim/sim_presets.h"
#include "station/child_unit_runner.h"
#include "station/record_file.h"
#include "station/station_loop.h"
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/image_layout.h"

namespace {

struct Confirmation {
  std::string text;  // "firmware V1.6"
  bool singleVersion;
};

// Every version the image would write: one per layout it fits.
std::vector<Confirmation> Confirmations(const FleetImage& image) {
  std::vector<Confirmation> found;
  for (const bool single : {false, true}) {
    if (CheckImage(image.facts, single) != ImageProblem::None) continue;
    found.push_back({ConfirmationText(image.facts.headers, single), single});
  }
  return found;
}

std::string Question(const std::vector<Confirmation>& confirmations) {
  if (confirmations.size() == 1) {
    return confirmations[0].text + (confirmations[0].singleVersion
                                        ? Say(" (for controllers that report one version number)",
                                              "（适用于报告单个版本号的手柄）")
                                        : Say(" (for controllers that report two version numbers)",
                                              "（适用于报告两个版本号的手柄）"));
  }
  return confirmations[0].text +
         Say(" for controllers that report two version numbers, ", "（报告两个版本号的手柄），") +
         confirmations[1].text + Say(" for those that report one", "（报告单个版本号的手柄）");
}

bool Confirmed(const CliOptions& options, const std::string& question) {
  if (options.yes) {
    if (!options.json) std::cerr << question << Say(" (confirmed by --yes)\n", "（--yes：确定）\n");
    return true;
  }
  std::cerr << question << "\n"
            << Say("Write this firmware into every controller plugged into this station until "
                   "it is stopped? [OK: y / Cancel: N] ",
                   "在停止之前，向插入本工作站的每个手柄写入此固件？[确定 y / 取消 N] ");
  std::string reply;
  const bool answered = static_cast<bool>(std::getline(std::cin, reply));
  return answered &&
         (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" || reply == "OK");
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The emulated bench: a controller is pulled out as soon as its result is
// known, and a fresh one is plugged into the same port after a while. The
// station itself only sees them come and go; each update's child process
// emulates the controller it talks to.
class EmulatedBench {
 public:
  EmulatedBench(SimHidBackend& backend, uint16_t product, std::chrono::milliseconds every)
      : m_backend(backend), m_product(product), m_every(every) {}

  void Ended(const std::string& port) {
    if (m_every.count() == 0) return;
    m_backend.Unplug(port);
    m_due.push_back({std::chrono::steady_clock::now() + m_every, port});
  }

  std::optional<std::chrono::milliseconds> Tick() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_due.empty() && m_due.front().first <= now) {
      m_backend.PlugForeign(kVendorId, m_product, m_due.front().second);
      m_due.pop_front();
    }
    if (m_due.empty()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_due.front().first - now);
  }

 private:
  SimHidBackend& m_backend;
  uint16_t m_product;
  std::chrono::milliseconds m_every;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_due;
};

std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& self,
                                        const std::string& image, const std::string& sha256,
                                        const std::vector<Confirmation>& confirmations,
                                        const StationPort& port) {
  // Values joined to their options, so that none can read as an option.
  std::vector<std::string> args = {self,
                                   "--json",
                                   "--yes",
                                   "--device=" + port.devicePath,
                                   "--log=" + ControllerLogFile(port.port),
                                   "--expect-sha256=" + sha256};
  for (const Confirmation& c : confirmations) args.push_back("--expect-confirmation=" + c.text);
  if (options.simulate) {
    char product[32];
    std::snprintf(product, sizeof product, "--simulate=%04x", *options.simulate);
    args.push_back(product);
    args.push_back("--simulate-controllers=" + std::to_string(options.simulatedControllers));
    args.push_back("--simulate-reply-ms=" + std::to_string(options.simulatedReplyMs));
  }
  if (options.verbose) args.push_back("--verbose");
  args.push_back("flash");
  args.push_back(image);
  return args;
}

}  // namespace

int RunStation(const CliOptions& options) {
  const std::string unsupported = HostChildrenUnsupported();
  if (!unsupported.empty()) {
    std::cerr << unsupported << "\n";
    return kExitUpdateFailed;
  }
  const std::string self = HostOwnExecutable();
  if (self.empty()) {
    std::cerr << Say("Cannot tell where this program's file is, so no update can be started.",
                     "无法确定本程序的位置，无法启动更新。")
              << "\n";
    return kExitUpdateFailed;
  }
  const std::string image = HostAbsolutePath(options.file);
  FleetImage snapshot;
  if (!ReadFleetImage(options.file, &snapshot)) return kExitImageRefused;
  const std::vector<Confirmation> confirmations = Confirmations(snapshot);
  if (confirmations.empty()) {
    std::cerr << Say("Refused: the image fits no controller. Nothing was written.",
                     "已拒绝：此固件不适用于任何手柄。未写入任何数据。")
              << "\n";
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
  if (!Confirmed(options, Question(confirmations))) {
    std::cerr << Say("Cancelled: nothing was written.", "已取消：未写入任何数据。") << "\n";
    return kExitCancelled;
  }
  std::cerr << Say("Records: ", "记录：") << records.Path() << "\n"
            << Say("Plug controllers in; each one is updated once. Ctrl-C ends the station.",
                   "请插入手柄，每个手柄更新一次。按 Ctrl-C 结束工作站。")
            << "\n";

  StationSetup setup;
  setup.imageName = FileName(options.file);
  setup.imageSha256 = snapshot.sha256;
  setup.maxParallel = options.maxParallel;
  setup.stationName = HostMachineName();
  setup.program = KORVEX_VERSION;
  setup.stallAfter = std::chrono::seconds(options.stallSeconds);

  ChildUnitRunner runner([&](const StationPort& port) {
    return ChildArguments(options, self, image, snapshot.sha256, confirmations, port);
  });
  std::unique_ptr<HidBackend> backend;
  SimHidBackend* simulated = nullptr;
  if (options.simulate) {
    auto bench = std::make_unique<SimHidBackend>();
    for (uint32_t k = 1; k <= options.simulatedControllers; ++k) {
      bench->PlugForeign(kVendorId, *options.simulate,
                         SimulatedPath(k, options.simulatedControllers));
    }
    simulated = bench.get();
    backend = std::move(bench);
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
  std::unique_ptr<EmulatedBench> bench;
  if (simulated != nullptr && options.simulatePlugEveryMs > 0) {
    bench = std::make_unique<EmulatedBench>(*simulated, *options.simulate,
                                            std::chrono::milliseconds(options.simulatePlugEveryMs));
    hooks.attemptEnded = [&bench](const std::string& port) { bench->Ended(port); };
    hooks.tick = [&bench] { return bench->Tick(); };
  }
  RunStationLoop(*station, runner, *backend, interrupts, hooks);
  view->Summary(records.Path());

  const StationTotals& totals = station->Totals();
  if (!station->Halted().empty()) return kExitUpdateFailed;
  return totals.failed + totals.stopped > 0 ? kExitUpdateFailed : kExitOk;
}
