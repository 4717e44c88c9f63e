#include "platform/qt/gui_options.h"

#include "sim/sim_presets.h"

const char* const kGuiUsage =
    "Usage: korvex-update [--simulate[=3025|600d] [--simulate-fresh]] [--trace FILE]\n"
    "                    [--verbose] [--help] [--version]\n"
    "\n"
    "Writes firmware into a Korvex game controller connected by USB.\n"
    "Plug the controller in, press USB_Update and choose the firmware file (.dat).\n"
    "\n"
    "Options:\n"
    "  --simulate[=3025|600d]  use the built-in emulated controller (default 3025)\n"
    "                          it keeps what was written in the user's state\n"
    "                          folder from one run to the next\n"
    "  --simulate-fresh        with --simulate: start from a new emulated controller\n"
    "  --trace FILE            record every report sent and received, and the\n"
    "                          device events, in FILE (JSON Lines)\n"
    "  --verbose               print diagnostic lines (device paths, failed reads)\n"
    "                          on stderr; so does KORVEX_DEBUG=1\n"
    "  --help                  show this help\n"
    "  --version               show the program's version\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are accepted as well.\n"
    "On a terminal or in scripts, use korvex-update-cli.\n";

namespace {

// "--name=value" or "--name value": the value, advancing i past it.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& name, std::string* error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
    return arg.substr(name.size() + 1);
  }
  if (i + 1 < args.size()) return args[++i];
  *error = "'" + name + "' needs a value";
  return std::nullopt;
}

bool Matches(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

}  // namespace

std::optional<GuiOptions> ParseGuiOptions(const std::vector<std::string>& args,
                                          std::string* error) {
  GuiOptions options;
  bool afterQtOption = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool qtValue = afterQtOption && !arg.empty() && arg[0] != '-';
    afterQtOption = false;
    if (qtValue) continue;
    if (arg == "--help" || arg == "-h") {
      options.action = GuiOptions::Action::Help;
      return options;
    } else if (arg == "--version") {
      options.action = GuiOptions::Action::Version;
      return options;
    } else if (IsSimulateOption(arg)) {
      if (!ParseSimulateOption(arg, &options.simulate, error)) return std::nullopt;
    } else if (arg == "--simulate-fresh") {
      options.simulateFresh = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (Matches(arg, "--trace")) {
      const auto value = OptionValue(args, i, "--trace", error);
      if (!value) return std::nullopt;
      options.trace = *value;
    } else if (arg == "--exit-after-first-paint") {
      options.exitAfterFirstPaint = true;
    } else if (arg == "--demo-close-mid-update") {
      options.demoCloseMidUpdate = true;
    } else if (Matches(arg, "--demo-flash")) {
      const auto value = OptionValue(args, i, "--demo-flash", error);
      if (!value) return std::nullopt;
      options.demoFlashFile = *value;
    } else if (Matches(arg, "--grab")) {
      const auto value = OptionValue(args, i, "--grab", error);
      if (!value) return std::nullopt;
      options.grabPrefix = *value;
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (arg.size() > 1 && arg[0] == '-') {
      afterQtOption = true;
    } else {
      *error = "unexpected argument '" + arg + "'";
      return std::nullopt;
    }
  }
  if (options.simulateFresh && !options.simulate) {
    *error = "'--simulate-fresh' goes with '--simulate'";
    return std::nullopt;
  }
  if ((!options.demoFlashFile.empty() || !options.grabPrefix.empty()) && !options.simulate) {
    *error = "--demo-flash and --grab work only with --simulate";
    return std::nullopt;
  }
  if (options.demoCloseMidUpdate && options.demoFlashFile.empty()) {
    *error = "--demo-close-mid-update needs --demo-flash";
    return std::nullopt;
  }
  return options;
}
