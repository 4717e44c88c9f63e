// flash --all: the image checked and confirmed once, then one child
// process per controller running the ordinary single update, all at once.
// Children keep every controller's update apart (the engine's state is
// process-wide) and let one that hangs or fails leave the others alone.
#include "cli/flash_all.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include "app/end_messages.h"
#include "app/texts.h"
#include "cli/cli_session.h"
#include "cli/fleet_plan.h"
#include "cli/fleet_view.h"
#include "device/wire_trace.h"
#include "platform/child_process.h"
#include "station/output_lines.h"
#include "station/update_account.h"
#include "update/exit_codes.h"
#include "update/flat_json.h"
#include "update/output_guard.h"

namespace {

// After a second Ctrl-C (or a stall), how long a child has to end by
// itself before it is ended.
constexpr auto kEndGrace = std::chrono::seconds(3);

bool Confirmed(const CliOptions& options, const std::vector<FleetUnit>& units) {
  const std::string versions = FleetVersions(units);
  if (options.yes) {
    if (!options.json) std::cout << versions << Say(" (confirmed by --yes)\n", "（--yes：确定）\n");
    return true;
  }
  std::cerr << versions << "\n"
            << Say("Write this firmware into every controller? [OK: y / Cancel: N] ",
                   "向所有手柄写入此固件？[确定 y / 取消 N] ");
  std::string reply;
  const bool answered = static_cast<bool>(std::getline(std::cin, reply));
  if (!answered) std::cerr << "\n" << UnansweredMessage() << "\n";
  return answered &&
         (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" || reply == "OK");
}

// The ordinary single update, held to exactly what the user confirmed for
// this controller: the same bytes and the same version.
std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& self,
                                        const std::string& image, const std::string& sha256,
                                        const FleetUnit& unit) {
  // Values joined to their options, so that none can read as an option.
  std::vector<std::string> args = {self,
                                   "--json",
                                   "--yes",
                                   "--device=" + unit.path,
                                   "--log=" + unit.logFile,
                                   "--expect-sha256=" + sha256,
                                   "--expect-confirmation=" + unit.confirmation};
  if (options.simulate) {
    char product[32];
    std::snprintf(product, sizeof product, "--simulate=%04x", *options.simulate);
    args.push_back(product);
    args.push_back("--simulate-controllers=" + std::to_string(options.simulatedControllers));
    args.push_back("--simulate-reply-ms=" + std::to_string(options.simulatedReplyMs));
    if (options.simulateFresh) args.push_back("--simulate-fresh");
  }
  if (options.verbose) args.push_back("--verbose");
  if (!options.trace.empty()) args.push_back("--trace=" + PerDeviceFile(options.trace, unit.path));
  args.push_back("flash");
  args.push_back(image);
  return args;
}

// Worse results rank higher: a controller left half written comes first.
int Rank(int code) {
  switch (code) {
    case kExitOk:
      return 0;
    case kExitCancelled:
      return 1;
    case kExitImageRefused:
      return 2;
    case kExitNoController:
      return 3;
    default:
      return 4;
  }
}

std::string ResultFor(const FleetUnit& unit, int code, const std::string& how) {
  if (!unit.endedBy.empty()) return FailureAt(unit.endedBy, unit.percent);
  if (!how.empty()) return FailureAt(how, unit.percent);
  switch (code) {
    case kExitOk:
      return unit.result.empty() ? "Updated successful!" : unit.result;
    case kExitNoController:
      return Say("controller not found", "未找到手柄");
    case kExitImageRefused:
      return Say("image refused, nothing written", "固件被拒绝，未写入");
    case kExitCancelled:
      return Say("cancelled, nothing written", "已取消，未写入");
    case kExitInterrupted:
      return FailureAt(Say("interrupted", "已中断"), unit.percent);
    default:
      return FailureAt(unit.result, unit.percent);
  }
}

struct Running {
  std::unique_ptr<HostChildProcess> child;
  std::string out;
  std::string err;
  std::chrono::steady_clock::time_point lastSign;                // of life: any output
  std::optional<std::chrono::steady_clock::time_point> forceAt;  // asked to end
  UpdateAccount account;  // what the child told of its update
};

void TakeEvent(FleetUnit& unit, const std::string& line, FleetView& view) {
  const std::map<std::string, std::string> event = ParseFlatJson(line);
  const auto field = [&](const char* key) {
    const auto it = event.find(key);
    return it == event.end() ? std::string() : it->second;
  };
  const std::string kind = field("event");
  if (kind.empty()) {
    view.Line(&unit, line);
    return;
  }
  if (kind == "progress") {
    unit.percent = std::atoi(field("percent").c_str());
    unit.state = unit.phase.empty() ? Say("writing", "写入中") : unit.phase;
  } else if (kind == "phase") {
    const std::string phase = field("phase");
    unit.phase = phase == "comparing"   ? Say("comparing", "比较中")
                 : phase == "verifying" ? Say("verifying", "校验中")
                 : phase == "finishing" ? Say("finishing", "完成中")
                                        : Say("writing", "写入中");
    unit.state = unit.phase;
  } else if (kind == "message") {
    const std::string text = field("text");
    // The advice after a failure is for the user, not the result's name.
    if (IsAfterFailureAdvice(text)) {
      if (!view.IsJson()) {
        view.Line(&unit, text);
        return;
      }
    } else {
      unit.state = text;
      unit.result = unit.state;
    }
  } else if (kind == "confirm") {
    unit.state = Say("confirmed", "已确认");
  } else if (kind == "title") {
    unit.state = Say("identified", "已识别");
  } else if (kind == "note") {
    if (!view.IsJson()) {
      view.Line(&unit, field("text"));
      return;
    }
  } else if (kind == "counts") {
    if (!view.IsJson()) return;  // the percent tells the user as much
  } else if (kind == "result") {
    // Where the child's log really went (it may have had to fall back).
    unit.logFile = field("log");
    // The exit's name is for scripts; the row keeps the child's own words
    // until the end's text replaces them.
    if (!view.IsJson()) return;
  }
  view.Event(unit, line);
}

void Interrupted(bool* interrupted, bool* stopping, std::vector<Running>& running,
                 std::vector<FleetUnit>& units, FleetView& view) {
  if (!*interrupted) {
    *interrupted = true;
    view.Line(nullptr,
              Say("Interrupted: waiting for the updates under way to end by themselves (each "
                  "one does, within its time-outs); no further update is started. Press Ctrl-C "
                  "again to stop them.",
                  "已中断：正在等待进行中的更新自行结束，不再启动新的更新。再按一次 Ctrl-C "
                  "可停止它们。"));
    return;
  }
  if (*stopping) return;
  *stopping = true;
  view.Line(nullptr, Say("Stopping the updates under way; their controllers are left half "
                         "written. Run the update again on them.",
                         "正在停止进行中的更新；这些手柄只写入了一部分，请重新更新。"));
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < running.size(); ++i) {
    if (!running[i].child) continue;
    units[i].endedBy = Say("stopped", "已停止");
    running[i].child->AskToEnd();
    running[i].forceAt = now + kEndGrace;
  }
}

// A child that shows no sign of life for this long is stuck: asked to end,
// then ended.
void EndStalled(const CliOptions& options, std::vector<Running>& running,
                std::vector<FleetUnit>& units, FleetView& view) {
  const auto now = std::chrono::steady_clock::now();
  const auto bound = std::chrono::seconds(options.stallSeconds);
  for (size_t i = 0; i < running.size(); ++i) {
    Running& r = running[i];
    if (!r.child) continue;
    if (r.forceAt) {
      if (now >= *r.forceAt) r.child->ForceEnd();
      continue;
    }
    if (now - r.lastSign < bound) continue;
    units[i].endedBy = Say("no sign of progress for ", "无进展超过 ") +
                       std::to_string(options.stallSeconds) + Say(" s, ended", " 秒，已结束");
    view.Line(&units[i], units[i].endedBy);
    r.child->AskToEnd();
    r.forceAt = now + kEndGrace;
  }
}

}  // namespace

int RunFlashAll(const CliOptions& options) {
  const std::string self = ChildProgram();
  if (self.empty()) return kExitUpdateFailed;
  const std::string image = HostAbsolutePath(options.file);
  FleetImage snapshot;
  if (!ReadFleetImage(options.file, &snapshot)) return kExitImageRefused;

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
      std::cerr << "korvex-update-cli: cannot write the trace " << trace << ": "
                << WireTrace::WriteOverRefusal() << "\n";
      return kExitUsage;
    }
  }
  bool anyWritable = false;
  for (FleetUnit& unit : units) {
    if (unit.confirmation.empty()) {
      std::cerr << unit.path << Say(": refused: ", "：已拒绝：") << unit.refusal
                << Say(". Nothing will be written to it.", "。不会向其写入任何数据。") << "\n";
    } else {
      anyWritable = true;
    }
  }
  if (!anyWritable) {
    std::cerr << Say("Nothing was written to any controller.", "未向任何手柄写入数据。") << "\n";
    return kExitImageRefused;
  }
  if (!Confirmed(options, units)) {
    std::cerr << Say("Cancelled: nothing was written.", "已取消：未写入任何数据。") << "\n";
    return kExitCancelled;
  }

  const HostWaitable interrupts = HostCatchInterrupts();
  bool interrupted = false;
  bool stopping = false;
  FleetView view(units, options.json);
  std::vector<Running> running(units.size());
  view.Draw();
  for (size_t i = 0; i < units.size(); ++i) {
    FleetUnit& unit = units[i];
    unit.started = std::chrono::steady_clock::now();
    // Each one counts: a second stops the updates under way.
    for (int n = HostTakeInterrupts(); n > 0; --n) {
      Interrupted(&interrupted, &stopping, running, units, view);
    }
    std::string why;
    int code = kExitUpdateFailed;
    if (!unit.confirmation.empty() && !interrupted) {
      running[i].child =
          HostStartChild(ChildArguments(options, self, image, snapshot.sha256, unit), &why);
      running[i].lastSign = std::chrono::steady_clock::now();
    } else if (!unit.confirmation.empty()) {
      why = Say("not started (interrupted)", "未启动（已中断）");
      code = kExitCancelled;
    } else {
      why = Say("refused: ", "已拒绝：") + unit.refusal;
      code = kExitImageRefused;
    }
    if (!running[i].child) {
      unit.ended = true;
      unit.finished = unit.started;
      unit.code = code;
      unit.state = unit.result = why;
    } else {
      unit.state = Say("started", "已启动");
    }
  }
  view.Draw();

  // One loop over every child's output; nothing here waits on one child.
  for (;;) {
    // The interrupt comes first because the host waits on at most 32;
    // streams past those are still read at every wake-up below.
    std::vector<HostWaitable> waitables = {interrupts};
    std::vector<std::pair<size_t, bool>> owners;  // unit, stdout?
    for (size_t i = 0; i < running.size(); ++i) {
      if (!running[i].child) continue;
      for (const bool isOut : {true, false}) {
        const HostWaitable w =
            isOut ? running[i].child->OutputWaitable() : running[i].child->ErrorWaitable();
        if (w == kNoWaitable) continue;
        waitables.push_back(w);
        owners.emplace_back(i, isOut);
      }
    }
    if (owners.empty()) break;
    HostWaitAny(waitables.data(), waitables.size(), 1000);
    // Each one counts: a second stops the updates under way.
    for (int n = HostTakeInterrupts(); n > 0; --n) {
      Interrupted(&interrupted, &stopping, running, units, view);
    }
    // A pipe's end shows as a hang-up, not as input, so every stream is
    // read (without waiting) whatever woke the loop.
    for (size_t k = 0; k < owners.size(); ++k) {
      const auto [i, isOut] = owners[k];
      Running& r = running[i];
      std::string* buffer = isOut ? &r.out : &r.err;
      const size_t before = buffer->size();
      const bool open = isOut ? r.child->ReadOutput(buffer) : r.child->ReadError(buffer);
      if (buffer->size() != before) r.lastSign = std::chrono::steady_clock::now();
      for (const std::string& line : TakeLines(buffer, !open)) {
        if (isOut) {
          r.account.Take(ParseFlatJson(line));
          TakeEvent(units[i], line, view);
        } else if (!line.empty()) {
          view.Line(&units[i], line);
        }
      }
      if (r.child->OutputWaitable() == kNoWaitable && r.child->ErrorWaitable() == kNoWaitable) {
        std::string how;
        const int code = r.child->WaitForExit(&how);
        FleetUnit& unit = units[i];
        unit.ended = true;
        unit.finished = std::chrono::steady_clock::now();
        // An update the batch had to end failed, unless it finished first;
        // an exit status of 0 without the update's own result is no success.
        // A child interrupted by someone else did not finish: the batch
        // itself was not interrupted.
        const bool shown = code == kExitOk && r.account.ShowsUpdate({unit.confirmation});
        if (shown) unit.endedBy.clear();
        unit.code = code < 0 || code == kExitInterrupted || !unit.endedBy.empty()
                        ? kExitUpdateFailed
                        : code;
        if (code == kExitOk && !shown) {
          unit.code = kExitUpdateFailed;
          if (unit.endedBy.empty()) how = NoResultText();
        }
        unit.result = ResultFor(unit, code, how);
        unit.state = unit.result;
        r.child.reset();
        view.Event(unit, {});
      }
    }
    EndStalled(options, running, units, view);
  }

  int worst = kExitOk;
  for (const FleetUnit& unit : units) {
    if (Rank(unit.code) > Rank(worst)) worst = unit.code;
  }
  view.Summary(worst, interrupted);
  return worst;
}
