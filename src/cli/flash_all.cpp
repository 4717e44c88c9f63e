// flash --all: the image checked and confirmed once, then one child
// process per controller running the ordinary single update, all at once.
// Children keep every controller's update apart (the engine's state is
// process-wide) and let one that hangs or fails leave the others alone.
#include "cli/flash_all.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "app/end_messages.h"
#include "app/texts.h"
#include "cli/cli_session.h"
#include "cli/exit_codes.h"
#include "cli/flat_json.h"
#include "cli/fleet_view.h"
#include "device/device_state.h"
#include "platform/access_hint.h"
#include "platform/child_process.h"
#include "update/binary_file.h"
#include "update/image_check.h"
#include "update/image_layout.h"
#include "update/update_log.h"

namespace {

// inspect's verdict; the reason on stderr when it refuses.
bool ImageAccepted(const std::string& path, FirmwareHeaders* headers) {
  BinaryFile file;
  if (!file.Open(path, BinaryFile::Mode::Read)) {
    std::cerr << Say("Cannot open ", "无法打开 ") << path << ": " << file.LastError() << "\n";
    return false;
  }
  const ImageFacts facts = ReadImageFacts(file);
  const ImageProblem problem = CheckImage(facts, false);
  if (problem != ImageProblem::None) {
    std::cerr << Say("Refused: ", "已拒绝：") << DescribeImageProblem(problem, facts, false)
              << Say(". Nothing was written to any controller.", "。未向任何手柄写入数据。")
              << "\n";
    return false;
  }
  *headers = facts.headers;
  return true;
}

bool Confirmed(const CliOptions& options, const FirmwareHeaders& headers, size_t count) {
  const std::string text = ConfirmationText(headers, false);
  const std::string all =
      Say(" (for all ", "（共 ") + std::to_string(count) + Say(" controllers)", " 个手柄）");
  if (options.yes) {
    if (!options.json)
      std::cout << text << all << Say(" (confirmed by --yes)\n", "（--yes：确定）\n");
    return true;
  }
  std::cerr << text << all << "\n"
            << Say("Write this firmware into every controller? [OK: y / Cancel: N] ",
                   "向所有手柄写入此固件？[确定 y / 取消 N] ");
  std::string reply;
  const bool answered = static_cast<bool>(std::getline(std::cin, reply));
  return answered &&
         (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" || reply == "OK");
}

// 1.txt's folder, with a name per controller: 1-hidraw0.txt.
std::string LogFileFor(const std::string& devicePath) {
  std::string name = std::filesystem::path(devicePath).filename().string();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) c = '-';
  }
  std::string folder = DefaultLogDirectory();
  if (folder.empty()) folder = HostLogFallbackDirectory();
  if (folder.empty()) folder = HostCurrentDirectory();
  return HostJoinPath(folder, "1-" + name + ".txt");
}

std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& self,
                                        const std::string& image, const FleetUnit& unit) {
  std::vector<std::string> args = {self,      "--json", "--yes",     "--device",
                                   unit.path, "--log",  unit.logFile};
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
  if (!how.empty()) return how + Say(" at ", "，进度 ") + std::to_string(unit.percent) + "%";
  switch (code) {
    case kExitOk:
      return unit.result.empty() ? "Updated successful!" : unit.result;
    case kExitNoController:
      return Say("controller not found", "未找到手柄");
    case kExitImageRefused:
      return Say("image refused, nothing written", "固件被拒绝，未写入");
    case kExitCancelled:
      return Say("cancelled, nothing written", "已取消，未写入");
    default:
      return (unit.result.empty() ? Say("failed", "失败") : unit.result) + Say(" at ", "，进度 ") +
             std::to_string(unit.percent) + "%";
  }
}

struct Running {
  std::unique_ptr<HostChildProcess> child;
  std::string out;
  std::string err;
};

// Takes the complete lines out of *buffer, without the CR that a child
// on Windows puts before each line end.
std::vector<std::string> TakeLines(std::string* buffer, bool atEnd) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = buffer->find('\n', start)) != std::string::npos; start = nl + 1) {
    const size_t end = nl > start && (*buffer)[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back(buffer->substr(start, end - start));
  }
  buffer->erase(0, start);
  if (atEnd && !buffer->empty()) {
    lines.push_back(*buffer);
    buffer->clear();
  }
  return lines;
}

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
    unit.state = field("text");
    unit.result = unit.state;
  } else if (kind == "confirm") {
    unit.state = Say("confirmed", "已确认");
  } else if (kind == "title") {
    unit.state = Say("identified", "已识别");
  } else if (kind == "note") {
    if (!view.IsJson()) {
      view.Line(&unit, field("text"));
      return;
    }
  } else if (kind == "result") {
    unit.state = field("exit");
  }
  view.Event(unit, line);
}

}  // namespace

int RunFlashAll(const CliOptions& options) {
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
  std::error_code error;
  const std::string image = std::filesystem::absolute(options.file, error).string();
  FirmwareHeaders headers{};
  if (!ImageAccepted(error ? options.file : image, &headers)) return kExitImageRefused;

  // The controllers connected now; later arrivals wait for the next run.
  std::vector<FleetUnit> units;
  std::vector<InaccessibleDevice> inaccessible;
  {
    std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
    if (!options.simulate) {
      const std::string elevated = ElevatedRunHint();
      if (!elevated.empty()) std::cerr << elevated << "\n";
    }
    for (const HidDeviceInfo& info : backend->Enumerate()) {
      if (!IsAcceptedProduct(info)) continue;
      HidOpenError openError = HidOpenError::None;
      if (!backend->Open(info.path, HidAccess::ReadWrite, &openError)) {
        inaccessible.push_back({info.path, info.productId, openError});
        continue;
      }
      FleetUnit unit;
      unit.path = info.path;
      unit.product = DescribeProduct(info.productId);
      unit.logFile = LogFileFor(info.path);
      units.push_back(std::move(unit));
    }
  }
  if (!inaccessible.empty()) std::cerr << DescribeAccessProblems(inaccessible) << "\n";
  if (units.empty()) {
    std::cerr << NoControllerMessage() << "\n";
    return kExitNoController;
  }
  if (!Confirmed(options, headers, units.size())) {
    std::cerr << Say("Cancelled: nothing was written.", "已取消：未写入任何数据。") << "\n";
    return kExitCancelled;
  }

  const HostWaitable interrupts = HostCatchInterrupts();
  bool interrupted = false;
  FleetView view(units, options.json);
  std::vector<Running> running(units.size());
  view.Draw();
  for (size_t i = 0; i < units.size(); ++i) {
    FleetUnit& unit = units[i];
    unit.started = std::chrono::steady_clock::now();
    if (!interrupted && interrupts != kNoWaitable && HostWaitAny(&interrupts, 1, 0) != 0) {
      interrupted = true;
      view.Line(nullptr,
                Say("Interrupted: no further update is started.", "已中断：不再启动新的更新。"));
    }
    std::string why;
    if (!interrupted) {
      running[i].child = HostStartChild(ChildArguments(options, self, image, unit), &why);
    } else {
      why = Say("not started (interrupted)", "未启动（已中断）");
    }
    if (!running[i].child) {
      unit.ended = true;
      unit.finished = unit.started;
      unit.code = interrupted ? kExitCancelled : kExitUpdateFailed;
      unit.state = unit.result = why;
    } else {
      unit.state = Say("started", "已启动");
    }
  }
  view.Draw();

  // One loop over every child's output; nothing here waits on one child.
  for (;;) {
    // After the first Ctrl-C, later ones change nothing: the children
    // still end by themselves. The interrupt comes first because the host
    // waits on at most 32; streams past those are still read at every
    // wake-up below.
    const bool watchInterrupts = !interrupted && interrupts != kNoWaitable;
    std::vector<HostWaitable> waitables = {watchInterrupts ? interrupts : kNoWaitable};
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
    const uint32_t ready = HostWaitAny(waitables.data(), waitables.size(), 1000);
    if (watchInterrupts && (ready & 1u) != 0) {
      interrupted = true;
      view.Line(nullptr, Say("Interrupted: waiting for the updates under way to end by "
                             "themselves (each one does, within its time-outs).",
                             "已中断：正在等待进行中的更新自行结束。"));
    }
    // A pipe's end shows as a hang-up, not as input, so every stream is
    // read (without waiting) whatever woke the loop.
    for (size_t k = 0; k < owners.size(); ++k) {
      const auto [i, isOut] = owners[k];
      Running& r = running[i];
      std::string* buffer = isOut ? &r.out : &r.err;
      const bool open = isOut ? r.child->ReadOutput(buffer) : r.child->ReadError(buffer);
      for (const std::string& line : TakeLines(buffer, !open)) {
        if (isOut) {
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
        unit.code = code < 0 ? kExitUpdateFailed : code;
        unit.result = ResultFor(unit, code, how);
        unit.state = unit.result;
        r.child.reset();
        view.Event(unit, {});
      }
    }
  }

  int worst = kExitOk;
  for (const FleetUnit& unit : units) {
    if (Rank(unit.code) > Rank(worst)) worst = unit.code;
  }
  view.Summary(worst, interrupted);
  return worst;
}
