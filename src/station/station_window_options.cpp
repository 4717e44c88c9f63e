#include "station/station_window_options.h"

#include "options/option_table.h"
#include "sim/sim_presets.h"
#include "sim/simulate_option.h"

namespace {

// What the reading keeps besides the options themselves.
struct StationReading : StationOptions {
  bool simulationTuned = false;
};

template <class Take>
auto Tuning(Take take) {
  return [take](StationReading& o, const OptionUse& use, std::string* error) {
    o.simulationTuned = true;
    return take(o, use, error);
  };
}

using Takes = OptionTakes;

// In the order of the help. A new option is one row here.
const std::vector<Option<StationReading>>& StationTable() {
  static const std::vector<Option<StationReading>> table = {
      {{"--record", "", Takes::Value, "a file", "--record FILE",
        "append the records to FILE (default: one file per\n"
        "day in the user's folder, as korvex-update-cli station)"},
       SetText(&StationOptions::recordFile)},
      {{"--max-parallel", "", Takes::Value, "a number", "--max-parallel N",
        "at most N updates at once (1-64, default 16)"},
       SetNumber(&StationOptions::maxParallel, 1, 64)},
      {{"--stall-seconds", "", Takes::Value, "a number", "--stall-seconds N",
        "end a controller's update that shows no sign of\n"
        "progress for N seconds (5-3600, default 60)"},
       SetNumber(&StationOptions::stallSeconds, 5, 3600)},
      {{"--yes", "", Takes::Nothing, "", "--yes", "start without asking to confirm the versions"},
       SetFlag(&StationOptions::yes)},
      {{"--allow-unsigned", "", Takes::Nothing, "", "--allow-unsigned",
        "write an unsigned image without asking, though\n"
        "trusted keys are installed"},
       SetFlag(&StationOptions::allowUnsigned)},
      {{"--require-signature", "", Takes::Nothing, "", "--require-signature",
        "refuse every image not signed by a trusted key"},
       SetFlag(&StationOptions::requireSignature)},
      {{"--allow-older", "", Takes::Nothing, "", "--allow-older",
        "also write an image older than a controller's\n"
        "firmware (refused where trusted keys are installed)"},
       SetFlag(&StationOptions::allowOlder)},
      SimulateOption<StationReading>(&StationOptions::simulate,
                                     "emulated controllers instead of USB ones"),
      {{"--simulate-controllers", "", Takes::Value, "a number", "--simulate-controllers N",
        "with --simulate: N of them (1-16)"},
       Tuning(SetNumber(&StationOptions::simulatedControllers, 1, kMaxSimulatedControllers))},
      {{"--simulate-reply-ms", "", Takes::Value, "a number", "--simulate-reply-ms MS",
        "with --simulate: they answer MS milliseconds late"},
       Tuning(SetNumber(&StationOptions::simulatedReplyMs, 0, 1000))},
      {{"--simulate-plug-every", "", Takes::Value, "a number", "--simulate-plug-every MS",
        "with --simulate: a pulled controller is replaced\n"
        "by a fresh one after MS milliseconds"},
       Tuning(SetNumber(&StationOptions::simulatePlugEveryMs, 1, 600000))},
      LanguageOption<StationReading>(),
      HelpOption<StationReading>(&StationOptions::action, StationOptions::Action::Help,
                                 "--help, --version", ""),
      VersionOption<StationReading>(&StationOptions::action, StationOptions::Action::Version, "",
                                    ""),
      // For the start-up measurement and the screenshot script.
      {{"--exit-after-first-paint", "", Takes::Nothing, "", "", "", true},
       SetFlag(&StationOptions::exitAfterFirstPaint)},
      {{"--grab", "", Takes::Value, "a file prefix", "", "", true},
       SetText(&StationOptions::grabPrefix)},
  };
  return table;
}

}  // namespace

std::string StationUsage() {
  return "Usage: korvex-update-station [options] [IMAGE.dat]\n"
         "The service bench's window: every controller plugged in is updated once\n"
         "with IMAGE (chosen in the window when not given), each by korvex-update-cli.\n"
         "\n" +
         OptionsHelp(Forms(StationTable()));
}

std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error, bool toolkitOptions) {
  StationReading options;
  std::vector<std::string> words;
  ReadRules rules;
  rules.toolkitOptions = toolkitOptions;
  if (!ReadOptions(StationTable(), args, rules, &options, &words, error)) return std::nullopt;
  if (options.action != StationOptions::Action::Run) return options;
  if (words.size() > 1) {
    *error = "one image only, not also " + QuotedWord(words[1]);
    return std::nullopt;
  }
  if (!words.empty()) options.image = words[0];
  if (options.simulationTuned && !options.simulate) {
    *error =
        "'--simulate-controllers', '--simulate-reply-ms' and '--simulate-plug-every' go with "
        "'--simulate'";
    return std::nullopt;
  }
  return options;
}
