#include "station/station_window_options.h"

#include <charconv>

#include "sim/sim_presets.h"

const char* const kStationUsage =
    "Usage: korvex-update-station [options] [IMAGE.dat]\n"
    "The service bench's window: every controller plugged in is updated once\n"
    "with IMAGE (chosen in the window when not given), each by korvex-update-cli.\n"
    "\n"
    "  --record FILE           append the records to FILE (default: one file per\n"
    "                          day in the user's folder, as korvex-update-cli station)\n"
    "  --max-parallel N        at most N updates at once (1-64, default 16)\n"
    "  --yes                   start without asking to confirm the versions\n"
    "  --allow-unsigned        write an unsigned image without asking, though\n"
    "                          trusted keys are installed\n"
    "  --require-signature     refuse every image not signed by a trusted key\n"
    "  --allow-older           also write an image older than a controller's\n"
    "                          firmware (refused where trusted keys are installed)\n"
    "  --simulate[=3025|600d]  emulated controllers instead of USB ones\n"
    "  --simulate-controllers N  with --simulate: N of them (1-16)\n"
    "  --simulate-reply-ms MS  with --simulate: they answer MS milliseconds late\n"
    "  --simulate-plug-every MS  with --simulate: a pulled controller is replaced\n"
    "                          by a fresh one after MS milliseconds\n"
    "  --help, --version\n";

namespace {

bool Number(const std::vector<std::string>& args, size_t& i, const std::string& name, uint32_t low,
            uint32_t high, uint32_t* out, std::string* error) {
  std::string text;
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') {
    text = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    text = args[++i];
  } else {
    *error = "'" + name + "' needs a number";
    return false;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    *error = "'" + name + "' takes a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + text + "'";
    return false;
  }
  *out = value;
  return true;
}

bool Is(const std::string& arg, const std::string& name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

}  // namespace

std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error) {
  StationOptions options;
  bool tuned = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.action = StationOptions::Action::Help;
    } else if (arg == "--version") {
      options.action = StationOptions::Action::Version;
    } else if (arg == "--yes") {
      options.yes = true;
    } else if (arg == "--allow-unsigned") {
      options.allowUnsigned = true;
    } else if (arg == "--require-signature") {
      options.requireSignature = true;
    } else if (arg == "--allow-older") {
      options.allowOlder = true;
    } else if (arg == "--exit-after-first-paint") {
      options.exitAfterFirstPaint = true;
    } else if (Is(arg, "--grab")) {
      if (arg.size() > 7) {
        options.grabPrefix = arg.substr(7);
      } else if (i + 1 < args.size()) {
        options.grabPrefix = args[++i];
      } else {
        *error = "'--grab' needs a file prefix";
        return std::nullopt;
      }
    } else if (Is(arg, "--record")) {
      if (arg.size() > 9) {
        options.recordFile = arg.substr(9);
      } else if (i + 1 < args.size()) {
        options.recordFile = args[++i];
      } else {
        *error = "'--record' needs a file";
        return std::nullopt;
      }
      if (options.recordFile.empty()) {
        *error = "'--record' needs a file";
        return std::nullopt;
      }
    } else if (Is(arg, "--max-parallel")) {
      if (!Number(args, i, "--max-parallel", 1, 64, &options.maxParallel, error))
        return std::nullopt;
    } else if (Is(arg, "--simulate-controllers")) {
      if (!Number(args, i, "--simulate-controllers", 1, kMaxSimulatedControllers,
                  &options.simulatedControllers, error))
        return std::nullopt;
      tuned = true;
    } else if (Is(arg, "--simulate-reply-ms")) {
      if (!Number(args, i, "--simulate-reply-ms", 0, 1000, &options.simulatedReplyMs, error))
        return std::nullopt;
      tuned = true;
    } else if (Is(arg, "--simulate-plug-every")) {
      if (!Number(args, i, "--simulate-plug-every", 1, 600000, &options.simulatePlugEveryMs, error))
        return std::nullopt;
      tuned = true;
    } else if (IsSimulateOption(arg)) {
      if (!ParseSimulateOption(arg, &options.simulate, error)) return std::nullopt;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A toolkit's own (Qt's -platform xcb): it and its value are its to read.
      if (i + 1 < args.size() && args[i + 1][0] != '-') ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (options.image.empty()) {
      options.image = arg;
    } else {
      *error = "one image only, not also '" + arg + "'";
      return std::nullopt;
    }
  }
  if (tuned && !options.simulate) {
    *error =
        "'--simulate-controllers', '--simulate-reply-ms' and '--simulate-plug-every' go with "
        "'--simulate'";
    return std::nullopt;
  }
  return options;
}
