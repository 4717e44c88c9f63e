/*
 * Reads the dialog's command line and writes its help text, both from one table of options.
 * ParseDialogOptions has ReadOptions fill a DialogOptions through the table's rows, then checks
 * what no single row can: options that need each other, and words left over. DialogUsage lists the
 * same rows under a synopsis written by hand.
 */
#include "platform/windows/dialog/dialog_options.h"

#include "options/option_table.h"
#include "sim/simulate_option.h"

namespace {

using Takes = OptionTakes;

// In the order of the help. A new option is one row here.
const std::vector<Option<DialogOptions>>& DialogTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for both callers.
  static const std::vector<Option<DialogOptions>> table = {
      SimulateOption<DialogOptions>(&DialogOptions::simulate,
                                    "use the built-in emulated controller (default 3025)\n"
                                    "it keeps what was written in the user's state\n"
                                    "folder from one run to the next"),
      {{"--simulate-fresh", "", Takes::Nothing, "", "--simulate-fresh",
        "with --simulate: start from a new emulated controller"},
       SetFlag(&DialogOptions::simulateFresh)},
      {{"--trace", "", Takes::Value, "a file name", "--trace FILE",
        "record every report sent and received, and the\n"
        "device events, in FILE (JSON Lines)"},
       SetText(&DialogOptions::trace)},
      LanguageOption<DialogOptions>(),
      HelpOption<DialogOptions>(&DialogOptions::action, DialogOptions::Action::Help),
      // Windows' own way to ask a program for its help.
      {{"/?", "", Takes::Nothing, "", "", "", true},
       StopWith(&DialogOptions::action, DialogOptions::Action::Help)},
      VersionOption<DialogOptions>(&DialogOptions::action, DialogOptions::Action::Version),
      // Test hooks.
      {{"--choose-file", "", Takes::Value, "a path", "", "", true},
       SetText(&DialogOptions::chooseFile)},
      {{"--simulate-reply-delay", "", Takes::Value, "a number", "", "", true},
       SetNumber(&DialogOptions::simulatedReplyDelayMs, 0, 1000)},
  };
  return table;
}

}  // namespace

std::string DialogUsage() {
  // The synopsis does not come from the table: an option that should show in it must be added here
  // as well.
  return "Usage: korvex-update [--simulate[=3025|600d] [--simulate-fresh]] [--trace FILE]\n"
         "                     [--lang CODE] [--help] [--version]\n"
         "\n"
         "Writes firmware into a Korvex game controller connected by USB.\n"
         "Plug the controller in, press USB_Update and choose the firmware file (.dat).\n"
         "\n"
         "Options:\n" +
         OptionsHelp(Forms(DialogTable())) +
         "\n"
         "In a console or in scripts, use korvex-update-cli.\n";
}

std::optional<DialogOptions> ParseDialogOptions(const std::vector<std::string>& args,
                                                std::string* error) {
  DialogOptions options;
  std::vector<std::string> words;
  if (!ReadOptions(DialogTable(), args, ReadRules{}, &options, &words, error)) return std::nullopt;
  // Checked after the whole line is read, so the two options may come in either order. Only a run
  // is held to it: "--simulate-fresh" alone is an error, while "--simulate-fresh --help" passes
  // this test with the action Help.
  if (options.action == DialogOptions::Action::Run && options.simulateFresh && !options.simulate) {
    *error = "'--simulate-fresh' goes with '--simulate'";
    return std::nullopt;
  }
  // The dialog takes no plain arguments, so the first one is reported; with help or version asked
  // for, they are ignored.
  if (options.action == DialogOptions::Action::Run && !words.empty()) {
    *error = "unexpected argument " + QuotedWord(words[0]);
    return std::nullopt;
  }
  return options;
}
