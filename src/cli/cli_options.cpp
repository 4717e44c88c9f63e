#include "cli/cli_options.h"

#include "sim/sim_presets.h"

const char* const kCliUsage =
    "Usage: korvex-update-cli [OPTIONS] COMMAND\n"
    "\n"
    "Writes firmware into a Korvex game controller connected by USB.\n"
    "\n"
    "Commands:\n"
    "  list           list the supported controllers that are connected\n"
    "  info           identify the controller as the dialog does; the first line\n"
    "                 of output is the window title with the device version\n"
    "  inspect FILE   show the headers and layout of a firmware image, no device\n"
    "  flash FILE     write FILE into the connected controller; with --all, into\n"
    "                 every connected controller at once, one child process\n"
    "                 each, and a summary table at the end\n"
    "  plan FILE      what flashing FILE would do, asking the controller only:\n"
    "                 which 4 KiB blocks it would write and which already match\n"
    "                 (a CRC-16 each), the bytes, and an estimate of the time;\n"
    "                 nothing is erased or written\n"
    "  verify FILE    whether the controller holds FILE: compares a CRC-16 per\n"
    "                 4 KiB block, lists the blocks that differ; read only\n"
    "  station FILE   the unattended bench: confirms FILE once, then updates\n"
    "                 every supported controller plugged in (now or later) once,\n"
    "                 each in a child process, until Ctrl-C; a controller left\n"
    "                 in is not updated again, one plugged in again is; one\n"
    "                 record line (JSON) per attempt\n"
    "  records FILE...  sum up the station's record files: attempts per result,\n"
    "                 per port and per version, the first start and last end,\n"
    "                 updates per hour; a line cut short by a crash is skipped\n"
    "                 with a warning; no device\n"
    "\n"
    "Options (before or after the command):\n"
    "  --simulate[=3025|600d]  use the built-in emulated controller (default 3025)\n"
    "                          it keeps what was written in the user's state\n"
    "                          folder from one run to the next\n"
    "  --simulate-fresh        with --simulate: start from a new emulated controller\n"
    "  --simulate-controllers N  with --simulate: N emulated controllers (1-16)\n"
    "  --simulate-reply-ms MS  with --simulate: they answer MS milliseconds late\n"
    "                          (0-1000, default 0)\n"
    "  --simulate-from TRACE   play a trace (from --trace) back as the controller:\n"
    "                          each recorded request is answered as recorded; the\n"
    "                          first request that differs ends the run (exit 1)\n"
    "  --replay-fast           with --simulate-from: answer at once, not as late\n"
    "                          as recorded\n"
    "  --json                  one JSON object per line on stdout; bytes of a file\n"
    "                          name that are not UTF-8 appear as \\u0080..\\u00ff\n"
    "                          (each byte read as Latin-1)\n"
    "  --csv                   records: every record as CSV (RFC 4180, UTF-8), not\n"
    "                          the summary; a text starting with = + - @ gets a\n"
    "                          leading ' so that a spreadsheet does not run it\n"
    "  --yes                   confirm the firmware version without asking\n"
    "  --device PATH           use only the controller at PATH (as 'list' prints it);\n"
    "                          the others are invisible to this run\n"
    "  --log FILE              write the update log to FILE instead of 1.txt\n"
    "  --trace FILE            record every report sent and received, and the\n"
    "                          device events, in FILE (JSON Lines); with flash\n"
    "                          --all, one file per controller (FILE-hidraw0...)\n"
    "  --all                   flash: every connected controller (see above)\n"
    "  --stall-seconds N       flash --all, station: end a controller's update that\n"
    "                          shows no sign of progress for N seconds (5-3600,\n"
    "                          default 60)\n"
    "  --max-parallel N        station: at most N updates at once, the others wait\n"
    "                          in the order they came (1-64, default 16)\n"
    "  --record FILE           station: append the records to FILE (default: one\n"
    "                          file per day in the user's folder, said at start)\n"
    "  --simulate-plug-every MS  with --simulate and station: each emulated\n"
    "                          controller is pulled out when its result is known\n"
    "                          and a fresh one plugged in MS milliseconds later\n"
    "  --expect-sha256 HEX     flash: write only an image whose SHA-256 is HEX\n"
    "  --expect-confirmation TEXT  flash: with --yes, confirm only when the\n"
    "                          confirmation reads TEXT (\"firmware V1.6\"); flash\n"
    "                          --all gives both to each controller's update\n"
    "  --verbose               print diagnostic lines (device paths, failed reads)\n"
    "                          on stderr; so does KORVEX_DEBUG=1\n"
    "  --help                  show this help\n"
    "  --version               show the program's version\n"
    "\n"
    "Exit status:\n"
    "  0  success (flash: \"Updated successful!\")\n"
    "  1  the update ran and failed; verify: a block differs or was not compared\n"
    "  2  usage error\n"
    "  3  no usable controller connected\n"
    "  4  image could not be opened or does not match; records: a FILE could not\n"
    "     be opened or read\n"
    "  5  cancelled by the user\n"
    "  130  flash interrupted (Ctrl-C, SIGTERM, SIGHUP): stopped between two\n"
    "     requests; run the same command again if it says the controller holds\n"
    "     part of the new firmware\n";

namespace {

// Whether the parser takes arg for an option ("--json", "-y", "--bogus")
// rather than for a word of its own.
bool LooksLikeOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// "--name=value" or "--name value": the value, advancing i past it. A
// separate word that looks like an option is not taken as the value
// ("--log --json flash x" must not write the log to a file named
// "--json"); such a value is given as "--name=--json".
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& name, const std::string& what,
                                       std::string* error) {
  const std::string& arg = args[i];
  std::string value;
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size() && LooksLikeOption(args[i + 1])) {
    *error = "'" + name + "' needs " + what + ", not the option '" + args[i + 1] +
             "' (a value that starts with '-' is given as '" + name + "=" + args[i + 1] + "')";
    return std::nullopt;
  } else if (i + 1 < args.size()) {
    value = args[++i];
  }
  if (value.empty()) {
    *error = "'" + name + "' needs " + what;
    return std::nullopt;
  }
  return value;
}

bool Matches(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

bool HasOption(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& arg : args) {
    if (arg == name || arg.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

// A whole decimal number from low to high, or nothing.
std::optional<uint32_t> NumberIn(const std::string& text, uint32_t low, uint32_t high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool ParseNumberOption(const std::vector<std::string>& args, size_t& i, const std::string& name,
                       uint32_t low, uint32_t high, uint32_t* out, std::string* error) {
  const auto value = OptionValue(args, i, name, "a number", error);
  if (!value) return false;
  const auto number = NumberIn(*value, low, high);
  if (!number) {
    *error = "'" + name + "' takes a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + *value + "'";
    return false;
  }
  *out = *number;
  return true;
}

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string Lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args,
                                          std::string* error) {
  CliOptions options;
  std::vector<std::string> positional;
  bool simulationTuned = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--csv") {
      options.csv = true;
    } else if (arg == "--yes" || arg == "-y") {
      options.yes = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (Matches(arg, "--device")) {
      const auto value = OptionValue(args, i, "--device", "a device path", error);
      if (!value) return std::nullopt;
      options.device = *value;
    } else if (Matches(arg, "--log")) {
      const auto value = OptionValue(args, i, "--log", "a file name", error);
      if (!value) return std::nullopt;
      options.logFile = *value;
    } else if (Matches(arg, "--simulate-from")) {
      const auto value = OptionValue(args, i, "--simulate-from", "a trace file", error);
      if (!value) return std::nullopt;
      options.simulateFrom = *value;
    } else if (arg == "--replay-fast") {
      options.replayFast = true;
    } else if (arg == "--simulate-fresh") {
      options.simulateFresh = true;
    } else if (Matches(arg, "--trace")) {
      const auto value = OptionValue(args, i, "--trace", "a file name", error);
      if (!value) return std::nullopt;
      options.trace = *value;
    } else if (Matches(arg, "--expect-sha256")) {
      const auto value = OptionValue(args, i, "--expect-sha256", "a SHA-256 in hex", error);
      if (!value) return std::nullopt;
      if (!IsSha256Hex(*value)) {
        *error = "'--expect-sha256' takes 64 hexadecimal digits, not '" + *value + "'";
        return std::nullopt;
      }
      options.expectSha256 = Lowercase(*value);
    } else if (Matches(arg, "--expect-confirmation")) {
      const auto value =
          OptionValue(args, i, "--expect-confirmation", "the confirmation text", error);
      if (!value) return std::nullopt;
      options.expectConfirmations.push_back(*value);
    } else if (Matches(arg, "--stall-seconds")) {
      if (!ParseNumberOption(args, i, "--stall-seconds", 5, 3600, &options.stallSeconds, error)) {
        return std::nullopt;
      }
    } else if (Matches(arg, "--max-parallel")) {
      if (!ParseNumberOption(args, i, "--max-parallel", 1, 64, &options.maxParallel, error)) {
        return std::nullopt;
      }
    } else if (Matches(arg, "--record")) {
      const auto value = OptionValue(args, i, "--record", "a file name", error);
      if (!value) return std::nullopt;
      options.recordFile = *value;
    } else if (Matches(arg, "--simulate-plug-every")) {
      if (!ParseNumberOption(args, i, "--simulate-plug-every", 1, 600000,
                             &options.simulatePlugEveryMs, error)) {
        return std::nullopt;
      }
      simulationTuned = true;
    } else if (Matches(arg, "--simulate-controllers")) {
      if (!ParseNumberOption(args, i, "--simulate-controllers", 1, kMaxSimulatedControllers,
                             &options.simulatedControllers, error)) {
        return std::nullopt;
      }
      simulationTuned = true;
    } else if (Matches(arg, "--simulate-reply-ms")) {
      if (!ParseNumberOption(args, i, "--simulate-reply-ms", 0, 1000, &options.simulatedReplyMs,
                             error)) {
        return std::nullopt;
      }
      simulationTuned = true;
    } else if (arg == "--help" || arg == "-h") {
      options.command = CliOptions::Command::Help;
      return options;
    } else if (arg == "--version") {
      options.command = CliOptions::Command::Version;
      return options;
    } else if (IsSimulateOption(arg)) {
      if (!ParseSimulateOption(arg, &options.simulate, error)) return std::nullopt;
    } else if (LooksLikeOption(arg)) {
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (simulationTuned && !options.simulate) {
    *error =
        "'--simulate-controllers', '--simulate-reply-ms' and '--simulate-plug-every' go with "
        "'--simulate'";
    return std::nullopt;
  }
  if (options.simulateFresh && !options.simulate) {
    *error = "'--simulate-fresh' goes with '--simulate'";
    return std::nullopt;
  }
  if (!options.simulateFrom.empty() && (options.simulate || options.all)) {
    *error = "'--simulate-from' plays one controller back: not with '--simulate' or '--all'";
    return std::nullopt;
  }
  if (options.replayFast && options.simulateFrom.empty()) {
    *error = "'--replay-fast' goes with '--simulate-from'";
    return std::nullopt;
  }
  if (positional.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  const std::string& command = positional[0];
  size_t wanted = 1;
  if (command == "list") {
    options.command = CliOptions::Command::List;
  } else if (command == "info") {
    options.command = CliOptions::Command::Info;
  } else if (command == "inspect" || command == "flash" || command == "plan" ||
             command == "verify" || command == "station") {
    options.command = command == "flash"     ? CliOptions::Command::Flash
                      : command == "plan"    ? CliOptions::Command::Plan
                      : command == "verify"  ? CliOptions::Command::Verify
                      : command == "station" ? CliOptions::Command::Station
                                             : CliOptions::Command::Inspect;
    wanted = 2;
    if (positional.size() < 2) {
      *error = "'" + command + "' needs a firmware image file";
      return std::nullopt;
    }
    options.file = positional[1];
  } else if (command == "records") {
    options.command = CliOptions::Command::Records;
    if (positional.size() < 2) {
      *error = "'records' needs one or more record files";
      return std::nullopt;
    }
    options.files.assign(positional.begin() + 1, positional.end());
    wanted = positional.size();
  } else {
    *error = "unknown command '" + command + "'";
    return std::nullopt;
  }
  if (positional.size() > wanted) {
    *error = "unexpected argument '" + positional[wanted] + "'";
    return std::nullopt;
  }
  if (options.csv && options.command != CliOptions::Command::Records) {
    *error = "'--csv' goes with 'records' only";
    return std::nullopt;
  }
  if (options.csv && options.json) {
    *error = "'--csv' and '--json' are two forms of the output: choose one";
    return std::nullopt;
  }
  if (options.all && options.command != CliOptions::Command::Flash) {
    *error = "'--all' goes with 'flash' only";
    return std::nullopt;
  }
  // Each controller gets a log of its own, named by the run, and its
  // expectations from what the user confirmed.
  if (options.all && (!options.device.empty() || !options.logFile.empty() ||
                      !options.expectSha256.empty() || !options.expectConfirmations.empty())) {
    *error = "'--all' takes neither '--device', '--log' nor '--expect-...'";
    return std::nullopt;
  }
  const bool station = options.command == CliOptions::Command::Station;
  if (!station && (!options.recordFile.empty() || options.simulatePlugEveryMs != 0 ||
                   HasOption(args, "--max-parallel"))) {
    *error = "'--record', '--max-parallel' and '--simulate-plug-every' go with 'station'";
    return std::nullopt;
  }
  // The station starts each controller's update itself, with its own log,
  // and holds each to what was confirmed.
  if (station && (!options.device.empty() || !options.logFile.empty() || options.all ||
                  !options.trace.empty() || !options.expectSha256.empty() ||
                  !options.expectConfirmations.empty())) {
    *error = "'station' takes neither '--device', '--log', '--all', '--trace' nor '--expect-...'";
    return std::nullopt;
  }
  if (options.command != CliOptions::Command::Flash &&
      (!options.expectSha256.empty() || !options.expectConfirmations.empty())) {
    *error = "'--expect-sha256' and '--expect-confirmation' go with 'flash'";
    return std::nullopt;
  }
  return options;
}
