// One way to read a command line for every program: each program lists its
// options in a table, and the same rules read them all.
//
// The rules: "--opt VALUE" and "--opt=VALUE"; a separate value that starts
// with '-' is refused (it is given with '='), so that a forgotten value
// does not swallow the next option; "--" ends the options; an unknown
// option is refused with the nearest known one; the first fault, in the
// order of the words, is the one reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class OptionTakes {
  Nothing,        // --json
  Value,          // --log FILE, --log=FILE
  AttachedValue,  // --simulate, --simulate=600d: the next word is never its value
};

// What a program tells the reader after taking an option.
enum class OptionStep {
  Go,
  Stop,  // the rest is not read (--help, --version)
  Fail,  // *error says why
};

struct OptionForm {
  std::string_view name;   // "--log"
  std::string_view alias;  // "-y"; empty: none
  OptionTakes takes = OptionTakes::Nothing;
  std::string_view what;  // the value, for "'--log' needs a file name"
  // The help's line for it: the tag ("--log FILE") and the text, lines
  // parted by '\n'. An empty tag: no line of its own (named on another's).
  std::string_view tag;
  std::string_view help;
  bool hidden = false;  // a hook for tests and scripts: not in the help, never suggested
};

struct OptionUse {
  std::string_view name;  // as in the table, whatever alias was typed
  std::string value;      // empty for OptionTakes::Nothing
  bool valueGiven = false;
};

struct ReadRules {
  // Words with one dash that are none of ours belong to the toolkit (Qt's
  // "-platform offscreen"): they, and the word after them unless it starts
  // with '-', are left to it.
  bool toolkitOptions = false;
};

// Reads args against table: onOption for each option met, in order, and
// every other word into *words. False, with *error, at the first fault,
// including a Fail of onOption.
bool ReadCommandLine(
    const std::vector<OptionForm>& table, const std::vector<std::string>& args,
    const ReadRules& rules,
    const std::function<OptionStep(size_t, const OptionUse&, std::string*)>& onOption,
    std::vector<std::string>* words, std::string* error);

// A word of the command line as an error shows it: in quotes, with what
// could steer a terminal (escapes, direction marks) written out.
std::string QuotedWord(std::string_view word);

// The known option nearest to typed ("--jsn", "--stall"), or empty when
// none is near enough to be what was meant.
std::string NearestOption(const std::vector<OptionForm>& table, std::string_view typed);

// A whole decimal number from low to high into *out; false with
// "'NAME' takes a number from LOW to HIGH, not 'TEXT'".
bool ReadNumber(const OptionUse& use, uint32_t low, uint32_t high, uint32_t* out,
                std::string* error);

// Rows of a help: "  TAG" with the text from column `column` on ("  " and
// the text when the tag reaches it), its further lines below at that column.
struct HelpRow {
  std::string_view tag;
  std::string_view text;
};
std::string HelpRows(const std::vector<HelpRow>& rows, size_t column);

// The help's rows of the table's options that show selects (all of them
// when it is empty), text from column 26.
std::string OptionsHelp(const std::vector<OptionForm>& table,
                        const std::function<bool(size_t)>& show = {});

// A program's option: its line in the table and what it does.
template <class Options>
struct Option {
  OptionForm form;
  std::function<OptionStep(Options&, const OptionUse&, std::string*)> take;
  uint32_t shownWith = ~uint32_t{0};  // for a program of commands: a bit per command
};

template <class Options>
std::vector<OptionForm> Forms(const std::vector<Option<Options>>& table) {
  std::vector<OptionForm> forms;
  forms.reserve(table.size());
  for (const Option<Options>& option : table) forms.push_back(option.form);
  return forms;
}

// Reads args into *options through table; the words that are no option
// into *words.
template <class Options>
bool ReadOptions(const std::vector<Option<Options>>& table, const std::vector<std::string>& args,
                 const ReadRules& rules, Options* options, std::vector<std::string>* words,
                 std::string* error) {
  return ReadCommandLine(
      Forms(table), args, rules,
      [&](size_t index, const OptionUse& use, std::string* why) {
        return table[index].take(*options, use, why);
      },
      words, error);
}

// The usual things an option does.
template <class Options>
auto SetFlag(bool Options::*member) {
  return [member](Options& o, const OptionUse&, std::string*) {
    o.*member = true;
    return OptionStep::Go;
  };
}

template <class Options>
auto SetText(std::string Options::*member) {
  return [member](Options& o, const OptionUse& use, std::string*) {
    o.*member = use.value;
    return OptionStep::Go;
  };
}

template <class Options>
auto AddText(std::vector<std::string> Options::*member) {
  return [member](Options& o, const OptionUse& use, std::string*) {
    (o.*member).push_back(use.value);
    return OptionStep::Go;
  };
}

template <class Options>
auto SetNumber(uint32_t Options::*member, uint32_t low, uint32_t high) {
  return [member, low, high](Options& o, const OptionUse& use, std::string* error) {
    return ReadNumber(use, low, high, &(o.*member), error) ? OptionStep::Go : OptionStep::Fail;
  };
}

// Sets member to value and reads no further.
template <class Options, class Member>
auto StopWith(Member Options::*member, Member value) {
  return [member, value](Options& o, const OptionUse&, std::string*) {
    o.*member = value;
    return OptionStep::Stop;
  };
}

// --lang CODE: the catalogue's texts in that language from now on, whatever
// the system's is; a code the catalogue lacks fails, naming those it has.
bool ChooseLanguage(const OptionUse& use, std::string* error);

template <class Options>
Option<Options> LanguageOption() {
  return {{"--lang", "", OptionTakes::Value, "a language code", "--lang CODE",
           "show the texts in language CODE (en, zh_CN, ...)\n"
           "rather than in the system's"},
          [](Options&, const OptionUse& use, std::string* error) {
            return ChooseLanguage(use, error) ? OptionStep::Go : OptionStep::Fail;
          }};
}

// --help and --version: set the program's action and read no further.
// Owner: Options or a base of it.
template <class Options, class Action, class Owner>
Option<Options> HelpOption(Action Owner::*member, Action help, std::string_view tag = "--help",
                           std::string_view text = "show this help") {
  return {{"--help", "-h", OptionTakes::Nothing, "", tag, text},
          StopWith<Options, Action>(member, help)};
}

template <class Options, class Action, class Owner>
Option<Options> VersionOption(Action Owner::*member, Action version,
                              std::string_view tag = "--version",
                              std::string_view text = "show the program's version") {
  return {{"--version", "", OptionTakes::Nothing, "", tag, text},
          StopWith<Options, Action>(member, version)};
}
