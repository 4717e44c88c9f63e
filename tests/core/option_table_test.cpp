// The one reader of every program's command line, on a small table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/option_table.h"

namespace {

// The defaults are chosen so that a test can see what was written. A count of 1 lies outside the 5
// to 3600 the table accepts, and no option ever writes "none" by itself.
struct Toy {
  bool json = false;
  std::string log;
  // Three outcomes stay apart: "none" when --simulate is absent, "default" when it stands bare,
  // and the given text after an equals sign.
  std::string product = "none";
  uint32_t count = 1;
  bool help = false;
};

// Built on the first call and then shared by reference, so the tests all read the same rows. Each
// way an option can take a value has a row. --grab is the hidden row: it has no help texts, ends
// in true, and writes to the same field as --log.
const std::vector<Option<Toy>>& ToyTable() {
  static const std::vector<Option<Toy>> table = {
      {{"--json", "-j", OptionTakes::Nothing, "", "--json", "one object a line"},
       SetFlag(&Toy::json)},
      {{"--log", "", OptionTakes::Value, "a file name", "--log FILE", "the log\nin FILE"},
       SetText(&Toy::log)},
      {{"--simulate", "", OptionTakes::AttachedValue, "", "--simulate[=P]", "emulated"},
       [](Toy& t, const OptionUse& use, std::string*) {
         // valueGiven tells a bare --simulate from one with text attached: --simulate=600d stores
         // "600d", --simulate alone stores "default".
         t.product = use.valueGiven ? use.value : "default";
         return OptionStep::Go;
       }},
      {{"--stall-seconds", "", OptionTakes::Value, "a number", "--stall-seconds N",
        "a very long tag's text"},
       SetNumber(&Toy::count, 5, 3600)},
      {{"--help", "-h", OptionTakes::Nothing, "", "--help", "this help"},
       StopWith(&Toy::help, true)},
      {{"--grab", "", OptionTakes::Value, "a prefix", "", "", true}, SetText(&Toy::log)},
  };
  return table;
}

// Everything one reading yields, kept together so that a test can check the fields, the leftover
// words and the error of the same call.
struct Read {
  bool ok;
  Toy toy;
  std::vector<std::string> words;
  std::string error;
};

// Each call starts from a fresh Toy and empty words, so no reading sees what an earlier one
// stored. Only the toolkit rule is set from outside; the other rules keep their defaults.
Read ReadToy(const std::vector<std::string>& args, bool toolkit = false) {
  Read r;
  ReadRules rules;
  rules.toolkitOptions = toolkit;
  r.ok = ReadOptions(ToyTable(), args, rules, &r.toy, &r.words, &r.error);
  return r;
}

// Each row gives the arguments, the text that must land in log and the words that must be left
// over, in order.
TEST(OptionTable, TakesAValueSeparateOrAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    std::string log;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"--log", "a.txt", "x"}, "a.txt", {"x"}},
      {{"x", "--log=a b.txt"}, "a b.txt", {"x"}},
      // With '=' a value may start with a dash; a lone "-" is a value too.
      {{"--log=--json"}, "--json", {}},
      {{"--log", "-"}, "-", {}},
      // "--" ends the options: what follows is a word, dash or not.
      {{"--", "--json", "-x"}, "", {"--json", "-x"}},
      {{"--log", "l", "--", "--log"}, "l", {"--log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Read r = ReadToy(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.toy.log, c.log);
    EXPECT_EQ(r.words, c.words);
    // Several rows hold "--json" as a value or as a word after "--". The flag staying false shows
    // it was not also read as an option there.
    EXPECT_FALSE(r.toy.json);
  }
}

// A row's error may be only the start of the full message, which keeps rows short where the tail
// is already covered by another row. The last two rows hold the same two faults in both orders, so
// the message must follow the order of the words.
TEST(OptionTable, RefusesWhatIsNotAnOptionsValueAndSuggestsTheNearest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // A forgotten value must not swallow the next option.
      {{"--log", "--json"},
       "'--log' needs a file name, not the option '--json' (a value that starts with '-' is "
       "given as '--log=--json')"},
      {{"--log", "-j"},
       "'--log' needs a file name, not the option '-j' (a value that starts "
       "with '-' is given as '--log=-j')"},
      {{"--log", "--"},
       "'--log' needs a file name, not the option '--' (a value that starts "
       "with '-' is given as '--log=--')"},
      {{"--log"}, "'--log' needs a file name"},
      {{"--log="}, "'--log' needs a file name"},
      {{"--json=yes"}, "unknown option '--json=yes' ('--json' takes no value)"},
      {{"--stall-seconds", "4"}, "'--stall-seconds' takes a number from 5 to 3600, not '4'"},
      {{"--stall-seconds=5s"}, "'--stall-seconds' takes a number from 5 to 3600, not '5s'"},
      {{"--stall-seconds=99999999999"},
       "'--stall-seconds' takes a number from 5 to 3600, not '99999999999'"},
      // The nearest known option: a slip of the fingers, or its start.
      {{"--jsno"}, "unknown option '--jsno' (did you mean '--json'?)"},
      {{"--JSON"}, "unknown option '--JSON' (did you mean '--json'?)"},
      {{"--stall=9"}, "unknown option '--stall=9' (did you mean '--stall-seconds'?)"},
      {{"-log", "x"}, "unknown option '-log' (did you mean '--log'?)"},
      // Nothing near: no guess; a hidden hook is never offered.
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--grb"}, "unknown option '--grb'"},
      // A word that would retitle the terminal is shown, not obeyed.
      {{"--\x1b]0;owned\x07"}, "unknown option '--\\x1B]0;owned\\x07'"},
      {{"--stall-seconds=\x1b[2J"},
       "'--stall-seconds' takes a number from 5 to 3600, not '\\x1B[2J'"},
      // The first fault in the order of the words.
      {{"--stall-seconds=1", "--frobnicate"}, "'--stall-seconds' takes a number"},
      {{"--frobnicate", "--stall-seconds=1"}, "unknown option '--frobnicate'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Read r = ReadToy(c.args);
    EXPECT_FALSE(r.ok);
    // Compares only as many characters as the row gives: "'--stall-seconds' takes a number"
    // matches the longer message with its range. If the real error is shorter, substr returns all
    // of it and the comparison fails normally.
    EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
    // The comparison above would let an unexpected suggestion at the end pass. Rows that expect
    // none, such as --frobnicate and the hidden option's near miss --grb, are therefore searched
    // for one.
    if (c.error.find("did you mean") == std::string::npos) {
      EXPECT_EQ(r.error.find("did you mean"), std::string::npos) << r.error;
    }
  }
}

// The same text is tried both ways: after a space, 600d is a plain word and the product falls back
// to "default"; after the equals sign it is the product.
TEST(OptionTable, AnAttachedValueNeverTakesTheNextWord) {
  Read r = ReadToy({"--simulate", "600d"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.toy.product, "default");
  EXPECT_EQ(r.words, std::vector<std::string>{"600d"});
  r = ReadToy({"--simulate=600d"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.toy.product, "600d");
}

// --help ends the reading: what follows is not read, what came before is.
TEST(OptionTable, StopReadsNoFurther) {
  // --frobnicate is unknown and would fail the reading if it were reached, so success proves the
  // stop. "x" came before --help and is kept; "y" came after and is not.
  Read r = ReadToy({"x", "--help", "--frobnicate", "y"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.toy.help);
  EXPECT_EQ(r.words, std::vector<std::string>{"x"});
  // With the order turned round the unknown option comes first and fails the reading, even though
  // help is asked for later.
  r = ReadToy({"--frobnicate", "--help"});
  EXPECT_FALSE(r.ok);
  r = ReadToy({"-h"});
  EXPECT_TRUE(r.ok && r.toy.help);
}

// Qt's own options (one dash) are left to Qt with their value; ours and
// our aliases are still ours.
TEST(OptionTable, ToolkitOptionsAreLeftToTheToolkit) {
  // -platform and -style each take the next word with them, while -reverse takes none. If -reverse
  // swallowed a word, --json would be lost; if -style did not, "fusion" would turn up among the
  // words.
  Read r = ReadToy({"-platform", "offscreen", "-reverse", "--json", "-style", "fusion", "a"}, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.toy.json);
  EXPECT_EQ(r.words, std::vector<std::string>{"a"});
  // One dash alone does not make an option the toolkit's: -j is in the table, so it still sets
  // json.
  r = ReadToy({"-j"}, true);
  EXPECT_TRUE(r.ok && r.toy.json);
  // Leaving options to the toolkit does not excuse a misspelt one with two dashes; it is still
  // refused, with a suggestion.
  r = ReadToy({"--jsn"}, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unknown option '--jsn' (did you mean '--json'?)");
  // After "--" even a toolkit option's name is a plain word and has to be handed back.
  r = ReadToy({"--", "-platform"}, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.words, std::vector<std::string>{"-platform"});
}

// Texts start at column 26, and a line feed inside a text continues at that same column. Short
// aliases such as -j are not listed, and the hidden --grab has no row at all.
TEST(OptionTable, HelpListsTheShownOptionsInColumns) {
  EXPECT_EQ(OptionsHelp(Forms(ToyTable())),
            "  --json                  one object a line\n"
            "  --log FILE              the log\n"
            "                          in FILE\n"
            "  --simulate[=P]          emulated\n"
            "  --stall-seconds N       a very long tag's text\n"
            "  --help                  this help\n");
  // Here the column is 17 and "  records FILE..." is already 17 wide, so two spaces part it from
  // its text, which starts at 19, while the continued line still starts at 17. A row with an empty
  // text ends right after its form, with no trailing spaces.
  EXPECT_EQ(HelpRows({{"records FILE...", "sum up\nthe records"}, {"--help, --version", ""}}, 17),
            "  records FILE...  sum up\n"
            "                 the records\n"
            "  --help, --version\n");
}

}  // namespace
