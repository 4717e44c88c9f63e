#include "platform/windows/dialog/dialog_options.h"

#include <cstdlib>

#include "sim/sim_presets.h"

const char* const kDialogUsage =
    "Usage: korvex-update [--simulate[=3025|600d] [--simulate-fresh]] [--trace FILE]\n"
    "                     [--help] [--version]\n"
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
    "  --help                  show this help\n"
    "  --version               show the program's version\n"
    "\n"
    "In a console or in scripts, use korvex-update-cli.\n";

namespace {

bool Matches(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

// "--name=value" or "--name value" into *value, advancing i past it.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               const char* what, std::string* value, std::string* error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size()) {
    *value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    *value = args[++i];
  }
  if (value->empty()) {
    *error = "'" + name + "' needs " + what;
    return false;
  }
  return true;
}

}  // namespace

std::optional<DialogOptions> ParseDialogOptions(const std::vector<std::string>& args,
                                                std::string* error) {
  DialogOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      options.action = DialogOptions::Action::Help;
      return options;
    } else if (arg == "--version") {
      options.action = DialogOptions::Action::Version;
      return options;
    } else if (IsSimulateOption(arg)) {
      if (!ParseSimulateOption(arg, &options.simulate, error)) return std::nullopt;
    } else if (arg == "--simulate-fresh") {
      options.simulateFresh = true;
    } else if (Matches(arg, "--choose-file")) {
      if (!TakeValue(args, i, "--choose-file", "a path", &options.chooseFile, error)) {
        return std::nullopt;
      }
    } else if (Matches(arg, "--trace")) {
      if (!TakeValue(args, i, "--trace", "a file name", &options.trace, error)) {
        return std::nullopt;
      }
    } else if (arg.rfind("--simulate-reply-delay=", 0) == 0) {
      const std::string value = arg.substr(23);
      char* end = nullptr;
      const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || ms > 1000) {
        *error = "'--simulate-reply-delay' takes 0 to 1000 milliseconds";
        return std::nullopt;
      }
      options.simulatedReplyDelayMs = static_cast<uint32_t>(ms);
    } else {
      *error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
  }
  if (options.simulateFresh && !options.simulate) {
    *error = "'--simulate-fresh' goes with '--simulate'";
    return std::nullopt;
  }
  return options;
}
