/*
 * Turns the command line into a GuiOptions and writes the help, both from one table of option
 * rows. ParseGuiOptions lets ReadOptions fill the struct row by row, then checks the combinations
 * that a single row cannot express. The first failed check sets *error and ends the parse with
 * nullopt, so a caller sees either a consistent set of options or none.
 */
#include "platform/qt/gui_options.h"

#include "options/option_table.h"
#include "sim/simulate_option.h"

namespace {

using Takes = OptionTakes;

// In the order of the help. A new option is one row here.
const std::vector<Option<GuiOptions>>& GuiTable() {
  // Built on the first call and shared by later ones, so the reference returned stays valid until
  // the process ends.
  static const std::vector<Option<GuiOptions>> table = {
      SimulateOption<GuiOptions>(&GuiOptions::simulate,
                                 "use the built-in emulated controller (default 3025)\n"
                                 "it keeps what was written in the user's state\n"
                                 "folder from one run to the next"),
      {{"--simulate-fresh", "", Takes::Nothing, "", "--simulate-fresh",
        "with --simulate: start from a new emulated controller"},
       SetFlag(&GuiOptions::simulateFresh)},
      {{"--trace", "", Takes::Value, "a file name", "--trace FILE",
        "record every report sent and received, and the\n"
        "device events, in FILE (JSON Lines)"},
       SetText(&GuiOptions::trace)},
      {{"--verbose", "", Takes::Nothing, "", "--verbose",
        "print diagnostic lines (device paths, failed reads)\n"
        "on stderr; so does KORVEX_DEBUG=1"},
       SetFlag(&GuiOptions::verbose)},
      LanguageOption<GuiOptions>(),
      HelpOption<GuiOptions>(&GuiOptions::action, GuiOptions::Action::Help),
      VersionOption<GuiOptions>(&GuiOptions::action, GuiOptions::Action::Version),
      // For the start-up benchmark and the screenshot script.
      {{"--exit-after-first-paint", "", Takes::Nothing, "", "", "", true},
       SetFlag(&GuiOptions::exitAfterFirstPaint)},
      {{"--demo-close-mid-update", "", Takes::Nothing, "", "", "", true},
       SetFlag(&GuiOptions::demoCloseMidUpdate)},
      {{"--demo-flash", "", Takes::Value, "a value", "", "", true},
       SetText(&GuiOptions::demoFlashFile)},
      {{"--grab", "", Takes::Value, "a value", "", "", true}, SetText(&GuiOptions::grabPrefix)},
  };
  return table;
}

}  // namespace

std::string GuiUsage() {
  // Only the option list comes from the table. The synopsis above it is written by hand, so a new
  // visible option needs adding there too.
  return "Usage: korvex-update [--simulate[=3025|600d] [--simulate-fresh]] [--trace FILE]\n"
         "                    [--lang CODE] [--verbose] [--help] [--version]\n"
         "\n"
         "Writes firmware into a Korvex game controller connected by USB.\n"
         "Plug the controller in, press USB_Update and choose the firmware file (.dat).\n"
         "\n"
         "Options:\n" +
         OptionsHelp(Forms(GuiTable())) +
         "\n"
         "Qt's own options (-platform, -style, ...) are accepted as well.\n"
         "On a terminal or in scripts, use korvex-update-cli.\n";
}

std::optional<GuiOptions> ParseGuiOptions(const std::vector<std::string>& args,
                                          std::string* error) {
  GuiOptions options;
  std::vector<std::string> words;
  ReadRules rules;
  // Qt's own options pass through here unread; QApplication is given the same argv later and takes
  // them from it.
  rules.toolkitOptions = true;
  if (!ReadOptions(GuiTable(), args, rules, &options, &words, error)) return std::nullopt;
  // Help and Version skip the checks below, so "--simulate-fresh --help" still prints the help.
  if (options.action != GuiOptions::Action::Run) return options;
  if (!words.empty()) {
    *error = "unexpected argument " + QuotedWord(words[0]);
    return std::nullopt;
  }
  // The fresh flag is read only when an emulated controller is set up; alone it would have no
  // effect, so it is refused.
  if (options.simulateFresh && !options.simulate) {
    *error = "'--simulate-fresh' goes with '--simulate'";
    return std::nullopt;
  }
  // The demo answers every box with OK, so on a real controller it would write firmware with no
  // one confirming.
  if ((!options.demoFlashFile.empty() || !options.grabPrefix.empty()) && !options.simulate) {
    *error = "--demo-flash and --grab work only with --simulate";
    return std::nullopt;
  }
  // A demo file without --simulate was refused just above, so testing the file alone is enough
  // here.
  if (options.demoCloseMidUpdate && options.demoFlashFile.empty()) {
    *error = "--demo-close-mid-update needs --demo-flash";
    return std::nullopt;
  }
  return options;
}
