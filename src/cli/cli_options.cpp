/*
 * Turns the command line into CliOptions and builds the help texts, both from the same tables,
 * kCommands and CliTable. ParseCliOptions has ReadOptions run the option table over the arguments
 * into a CliReading, then finds the command, takes its file arguments and checks which options go
 * together. It stops at the first fault, with a message in *error. The takers, the functions a
 * table row names, store one option's value and answer Go or Fail. The command bits in a row
 * choose the rows for a command's own help; rules on combinations stand in ParseCliOptions and
 * must be added there.
 */
#include "cli/cli_options.h"

#include "options/option_table.h"
#include "sim/sim_presets.h"
#include "sim/simulate_option.h"

namespace {

// The commands, a bit each, for the options a command's own help lists.
enum : uint32_t {
  // Each command needs a bit of its own, since CliCommandUsage tests a row's mask with &; two
  // commands sharing a bit would list each other's options.
  kList = 1u << 0,
  kInfo = 1u << 1,
  kInspect = 1u << 2,
  kFlash = 1u << 3,
  kPlan = 1u << 4,
  kVerify = 1u << 5,
  kStation = 1u << 6,
  kRecords = 1u << 7,
  kCatalog = 1u << 8,
  kCheck = 1u << 9,
  kUpdate = 1u << 10,
  // All bits set, so options marked with it also show up in the help of commands added later.
  kEvery = ~0u,
  // The commands that work with a single connected controller. inspect, records and catalog use no
  // device, and station, which serves many, is added in kDevice.
  kOneController = kList | kInfo | kFlash | kPlan | kVerify | kCheck | kUpdate,
  kDevice = kOneController | kStation,
};

// One command as typed, as stored in CliOptions and as shown. name is the bare word FindCommand
// matches, while tag also carries the argument, as in "flash FILE".
struct CliCommand {
  const char* name;
  CliOptions::Command command;
  // Matched against the shownWith mask of each option row.
  uint32_t bit;
  const char* tag;  // its line in the help
  const char* help;
};

// Listed in the help in this order. A command that takes no image file must also be named in the
// argument checks of ParseCliOptions, or it will be asked for one.
const CliCommand kCommands[] = {
    {"list", CliOptions::Command::List, kList, "list",
     "list the supported controllers that are connected"},
    {"info", CliOptions::Command::Info, kInfo, "info",
     "identify the controller as the dialog does; the first line\n"
     "of output is the window title with the device version"},
    {"inspect", CliOptions::Command::Inspect, kInspect, "inspect FILE",
     "show the headers and layout of a firmware image, no device"},
    {"flash", CliOptions::Command::Flash, kFlash, "flash FILE",
     "write FILE into the connected controller; with --all, into\n"
     "every connected controller at once, one child process\n"
     "each, and a summary table at the end"},
    {"plan", CliOptions::Command::Plan, kPlan, "plan FILE",
     "what flashing FILE would do, asking the controller only:\n"
     "which 4 KiB blocks it would write and which already match\n"
     "(a CRC-16 each), the bytes, and an estimate of the time;\n"
     "nothing is erased or written"},
    {"verify", CliOptions::Command::Verify, kVerify, "verify FILE",
     "whether the controller holds FILE: compares a CRC-16 per\n"
     "4 KiB block, lists the blocks that differ; read only"},
    {"station", CliOptions::Command::Station, kStation, "station FILE",
     "the unattended bench: confirms FILE once, then updates\n"
     "every supported controller plugged in (now or later) once,\n"
     "each in a child process, until Ctrl-C; a controller left\n"
     "in is not updated again, one plugged in again is; one\n"
     "record line (JSON) per attempt"},
    {"records", CliOptions::Command::Records, kRecords, "records FILE...",
     "sum up the station's record files: attempts per result,\n"
     "per port and per version, the first start and last end,\n"
     "updates per hour; a line cut short by a crash is skipped\n"
     "with a warning; no device"},
    {"check", CliOptions::Command::Check, kCheck, "check",
     "identify the controller as 'info' does and say which image\n"
     "of the maker's signed catalog is the newest for it, and\n"
     "whether it is newer than what the controller holds\n"
     "(exit 10: a newer one is available; see docs/catalog.md)"},
    {"update", CliOptions::Command::Update, kUpdate, "update",
     "as 'check', then download the newest image, check its\n"
     "size, SHA-256 and signature, and flash it with the usual\n"
     "confirmation"},
    {"catalog", CliOptions::Command::Catalog, kCatalog, "catalog FOLDER",
     "for a maker: write FOLDER/catalog.json from the images\n"
     "(*.dat) in FOLDER, to be signed with minisign; no device"},
};

// Exact, case-sensitive match, null for an unknown name. The result points into the constant
// table, so it stays valid for the whole run.
const CliCommand* FindCommand(const std::string& name) {
  for (const CliCommand& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// What the reading keeps besides the options themselves.
struct CliReading : CliOptions {
  // Set by the Tuning wrapper. The values alone cannot tell whether an option was given:
  // --simulate-reply-ms 0 equals its default, yet still needs --simulate.
  bool simulationTuned = false;
  // Kept for the same reason: --max-parallel 16 is the default and is still refused outside
  // 'station'.
  bool maxParallelGiven = false;
};

// An option that tunes the emulated controllers, which needs --simulate.
template <class Take>
auto Tuning(Take take) {
  // Wraps another taker: notes that a tuning option was used, then lets the wrapped one read the
  // value. take is captured by copy, as the returned function outlives this call in the table.
  return [take](CliReading& o, const OptionUse& use, std::string* error) {
    o.simulationTuned = true;
    return take(o, use, error);
  };
}

// Keeps the digest in lower case, so the same digest typed in capitals gives the same stored
// value.
OptionStep TakeSha256(CliReading& o, const OptionUse& use, std::string* error) {
  const std::string& text = use.value;
  // A SHA-256 is 32 bytes, two digits each.
  bool hex = text.size() == 64;
  std::string lower = text;
  // Lowers A to F before the test, so the test needs only one case; a letter such as 'G' is left
  // alone and fails it. One bad character is enough to refuse the whole text.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hex = false;
  }
  if (!hex) {
    *error = "'--expect-sha256' takes 64 hexadecimal digits, not " + QuotedWord(text);
    return OptionStep::Fail;
  }
  o.expectSha256 = lower;
  return OptionStep::Go;
}

// Product ids of 4 hexadecimal digits parted by commas, into *ids.
bool ReadProductIds(const std::string& text, const char* option, std::vector<uint16_t>* ids,
                    std::string* error) {
  // Starts afresh, so a second --products replaces the first. On failure *ids may still hold the
  // ids read before the bad one.
  ids->clear();
  size_t start = 0;
  // With <= rather than <, an empty text and a trailing comma still give one empty id, which is
  // refused. In "3025," the second round starts at 5, the text's length. Without a trailing comma,
  // start ends one past the length and the loop stops.
  while (start <= text.size()) {
    // find gives npos after the last comma; the minimum turns that into the end of the text.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string id = text.substr(start, comma - start);
    uint16_t value = 0;
    bool hex = id.size() == 4;
    for (const char c : id) {
      const bool digit = c >= '0' && c <= '9';
      // Setting bit 0x20 maps A-F onto a-f and leaves a-f as they are, so both cases are taken.
      const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'f';
      if (!digit && !letter) hex = false;
      // Builds the number digit by digit: "600d" goes 0x6, 0x60, 0x600, 0x600d. Four digits just
      // fill 16 bits. For a bad character or a longer id the value is meaningless, but hex is
      // false then and it is not used.
      value = static_cast<uint16_t>(value * 16 + (digit ? c - '0' : (c | 0x20) - 'a' + 10));
    }
    if (!hex) {
      *error = std::string("'") + option +
               "' takes product ids of 4 hexadecimal digits, parted by commas "
               "(3025,600d), not " +
               QuotedWord(text);
      return false;
    }
    ids->push_back(value);
    start = comma + 1;
  }
  return true;
}

// Writes straight into the options; a failure ends the parsing, so a half-read list goes no
// further.
OptionStep TakeProducts(CliReading& o, const OptionUse& use, std::string* error) {
  return ReadProductIds(use.value, "--products", &o.catalogProducts, error) ? OptionStep::Go
                                                                            : OptionStep::Fail;
}

OptionStep TakeExpectedProducts(CliReading& o, const OptionUse& use, std::string* error) {
  // Read into a list of its own because ReadProductIds clears its target. That way a repeated
  // --expect-product adds to the earlier ids instead of replacing them.
  std::vector<uint16_t> ids;
  if (!ReadProductIds(use.value, "--expect-product", &ids, error)) return OptionStep::Fail;
  o.expectProducts.insert(o.expectProducts.end(), ids.begin(), ids.end());
  return OptionStep::Go;
}

// Checks the form only, ten characters with hyphens at positions 4 and 7 and digits elsewhere, and
// keeps the text as typed.
OptionStep TakeReleased(CliReading& o, const OptionUse& use, std::string* error) {
  const std::string& t = use.value;
  // The length comes first, so the characters at 4 and 7 are not read from a shorter text.
  bool date = t.size() == 10 && t[4] == '-' && t[7] == '-';
  // For a wrong length date is already false, and && then stops before t[i] is read.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    date = date && t.size() == 10 && t[i] >= '0' && t[i] <= '9';
  if (!date) {
    *error = "'--released' takes a date YYYY-MM-DD, not " + QuotedWord(t);
    return OptionStep::Fail;
  }
  o.released = t;
  return OptionStep::Go;
}

OptionStep TakeMaxParallel(CliReading& o, const OptionUse& use, std::string* error) {
  // Noted before the number is read, since its value may equal the default; see maxParallelGiven.
  o.maxParallelGiven = true;
  return ReadNumber(use, 1, 64, &o.maxParallel, error) ? OptionStep::Go : OptionStep::Fail;
}

using Takes = OptionTakes;

// In the order of the help. A new option is one row here.
const std::vector<Option<CliReading>>& CliTable() {
  // Each row holds the option's form (names, kind of value, help), its taker, and the commands
  // whose own help lists it. The table is built on the first call and shared afterwards, so the
  // reference stays valid. A limit passed to SetNumber is repeated in the help text beside it, and
  // the two have to be changed together.
  static const std::vector<Option<CliReading>> table = {
      SimulateOption<CliReading>(&CliOptions::simulate,
                                 "use the built-in emulated controller (default 3025)\n"
                                 "it keeps what was written in the user's state\n"
                                 "folder from one run to the next",
                                 kDevice),
      {{"--simulate-fresh", "", Takes::Nothing, "", "--simulate-fresh",
        "with --simulate: start from a new emulated controller"},
       SetFlag(&CliOptions::simulateFresh),
       kDevice},
      {{"--simulate-controllers", "", Takes::Value, "a number", "--simulate-controllers N",
        "with --simulate: N emulated controllers (1-16)"},
       Tuning(SetNumber(&CliOptions::simulatedControllers, 1, kMaxSimulatedControllers)),
       kDevice},
      {{"--simulate-reply-ms", "", Takes::Value, "a number", "--simulate-reply-ms MS",
        "with --simulate: they answer MS milliseconds late\n"
        "(0-1000, default 0)"},
       Tuning(SetNumber(&CliOptions::simulatedReplyMs, 0, 1000)),
       kDevice},
      {{"--simulate-from", "", Takes::Value, "a trace file", "--simulate-from TRACE",
        "play a trace (from --trace) back as the controller:\n"
        "each recorded request is answered as recorded; the\n"
        "first request that differs ends the run (exit 1)"},
       SetText(&CliOptions::simulateFrom),
       kOneController},
      {{"--replay-fast", "", Takes::Nothing, "", "--replay-fast",
        "with --simulate-from: answer at once, not as late\n"
        "as recorded"},
       SetFlag(&CliOptions::replayFast),
       kOneController},
      {{"--json", "", Takes::Nothing, "", "--json",
        "one JSON object per line on stdout; bytes of a file\n"
        "name that are not UTF-8 appear as \\u0080..\\u00ff\n"
        "(each byte read as Latin-1)"},
       SetFlag(&CliOptions::json),
       kEvery},
      {{"--csv", "", Takes::Nothing, "", "--csv",
        "records: every record as CSV (RFC 4180, UTF-8), not\n"
        "the summary; a text starting with = + - @ gets a\n"
        "leading ' so that a spreadsheet does not run it"},
       SetFlag(&CliOptions::csv),
       kRecords},
      {{"--yes", "-y", Takes::Nothing, "", "--yes", "confirm the firmware version without asking"},
       SetFlag(&CliOptions::yes),
       kFlash | kStation | kUpdate},
      {{"--device", "", Takes::Value, "a device path", "--device PATH",
        "use only the controller at PATH (as 'list' prints it);\n"
        "the others are invisible to this run"},
       SetText(&CliOptions::device),
       kOneController},
      {{"--log", "", Takes::Value, "a file name", "--log FILE",
        "write the update log to FILE instead of 1.txt"},
       SetText(&CliOptions::logFile),
       kFlash},
      {{"--trace", "", Takes::Value, "a file name", "--trace FILE",
        "record every report sent and received, and the\n"
        "device events, in FILE (JSON Lines); with flash\n"
        "--all, one file per controller (FILE-hidraw0...)"},
       SetText(&CliOptions::trace),
       kOneController},
      {{"--all", "", Takes::Nothing, "", "--all", "flash: every connected controller (see above)"},
       SetFlag(&CliOptions::all),
       kFlash},
      {{"--stall-seconds", "", Takes::Value, "a number", "--stall-seconds N",
        "flash --all, station: end a controller's update that\n"
        "shows no sign of progress for N seconds (5-3600,\n"
        "default 60)"},
       SetNumber(&CliOptions::stallSeconds, 5, 3600),
       kFlash | kStation},
      {{"--max-parallel", "", Takes::Value, "a number", "--max-parallel N",
        "station: at most N updates at once, the others wait\n"
        "in the order they came (1-64, default 16)"},
       TakeMaxParallel,
       kStation},
      {{"--record", "", Takes::Value, "a file name", "--record FILE",
        "station: append the records to FILE (default: one\n"
        "file per day in the user's folder, said at start)"},
       SetText(&CliOptions::recordFile),
       kStation},
      {{"--simulate-plug-every", "", Takes::Value, "a number", "--simulate-plug-every MS",
        "with --simulate and station: each emulated\n"
        "controller is pulled out when its result is known\n"
        "and a fresh one plugged in MS milliseconds later"},
       Tuning(SetNumber(&CliOptions::simulatePlugEveryMs, 1, 600000)),
       kStation},
      {{"--allow-unsigned", "", Takes::Nothing, "", "--allow-unsigned",
        "flash, station: write an image that is not signed\n"
        "without asking, though trusted keys are installed"},
       SetFlag(&CliOptions::allowUnsigned),
       kFlash | kStation},
      {{"--require-signature", "", Takes::Nothing, "", "--require-signature",
        "flash, station: refuse every image that is not\n"
        "signed by a trusted key (see docs/signing.md)"},
       SetFlag(&CliOptions::requireSignature),
       kFlash | kStation},
      {{"--allow-older", "", Takes::Nothing, "", "--allow-older",
        "station: also write an image older than the\n"
        "controller's firmware (refused where trusted keys\n"
        "are installed)"},
       SetFlag(&CliOptions::allowOlder),
       kStation},
      {{"--refuse-older", "", Takes::Nothing, "", "--refuse-older",
        "flash: refuse an image older than the controller's\n"
        "firmware"},
       SetFlag(&CliOptions::refuseOlder),
       kFlash},
      {{"--expect-sha256", "", Takes::Value, "a SHA-256 in hex", "--expect-sha256 HEX",
        "flash: write only an image whose SHA-256 is HEX"},
       TakeSha256,
       kFlash},
      {{"--expect-confirmation", "", Takes::Value, "the confirmation text",
        "--expect-confirmation TEXT",
        "flash: with --yes, confirm only when the\n"
        "confirmation reads TEXT (\"firmware V1.6\"); flash\n"
        "--all gives both to each controller's update"},
       AddText(&CliOptions::expectConfirmations),
       kFlash},
      {{"--expect-product", "", Takes::Value, "product ids", "--expect-product IDS",
        "flash: write only into a controller of these\n"
        "products (3025,600d); the station gives each\n"
        "controller's update the catalog's"},
       TakeExpectedProducts,
       kFlash},
      {{"--catalog", "", Takes::Value, "a URL", "--catalog URL",
        "check, update: the maker's signed catalog (https://,\n"
        "file:// for a folder); default: catalog_url in\n"
        "settings.ini (see docs/catalog.md)"},
       SetText(&CliOptions::catalogUrl),
       kCheck | kUpdate | kStation},
      {{"--from-catalog", "", Takes::Nothing, "", "--from-catalog",
        "station: take the catalog's newest image (checked as\n"
        "'update' does) instead of FILE"},
       SetFlag(&CliOptions::fromCatalog),
       kStation},
      {{"--serial", "", Takes::Value, "a number", "--serial N",
        "catalog: the catalog's serial (default: one more\n"
        "than the folder's catalog.json, or 1)"},
       SetNumber(&CliOptions::catalogSerial, 1, 2000000000),
       kCatalog},
      {{"--products", "", Takes::Value, "product ids", "--products IDS",
        "catalog: the products the images are for (default\n"
        "3025,600d)"},
       TakeProducts,
       kCatalog},
      {{"--released", "", Takes::Value, "a date", "--released DATE",
        "catalog: the images' release date, YYYY-MM-DD\n"
        "(default: today, UTC)"},
       TakeReleased,
       kCatalog},
      {{"--verbose", "", Takes::Nothing, "", "--verbose",
        "print diagnostic lines (device paths, failed reads)\n"
        "on stderr; so does KORVEX_DEBUG=1"},
       SetFlag(&CliOptions::verbose),
       kEvery},
      LanguageOption<CliReading>(),
      HelpOption<CliReading>(&CliOptions::command, CliOptions::Command::Help),
      VersionOption<CliReading>(&CliOptions::command, CliOptions::Command::Version),
  };
  return table;
}

// Written by hand, so a code changed or added in update/exit_codes.h needs its line here too.
const char* const kExitStatus =
    "Exit status:\n"
    "  0  success (flash: \"Updated successful!\")\n"
    "  1  the update ran and failed; verify: a block differs or was not compared\n"
    "  2  usage error\n"
    "  3  no usable controller connected\n"
    "  4  image could not be opened or does not match, or its signature does not\n"
    "     verify or is by a key that is not trusted; records: a FILE could not\n"
    "     be opened or read\n"
    "  5  cancelled by the user\n"
    "  10  check: the catalog has a newer image for the controller (or the\n"
    "     controller does not report its version); update: it was not written\n"
    "  11  check, update: the catalog could not be fetched or was refused (not\n"
    "     signed by a trusted key, an older serial than seen before, not a\n"
    "     catalog)\n"
    "  130  flash interrupted (Ctrl-C, SIGTERM, SIGHUP): stopped between two\n"
    "     requests; run the same command again if it says the controller holds\n"
    "     part of the new firmware\n";

}  // namespace

// The full help: every command, every option whatever its mask, then the exit codes.
std::string CliUsage() {
  std::vector<HelpRow> commands;
  for (const CliCommand& command : kCommands) commands.push_back({command.tag, command.help});
  return "Usage: korvex-update-cli [OPTIONS] COMMAND\n"
         "\n"
         "Writes firmware into a Korvex game controller connected by USB.\n"
         "\n"
         "Commands:\n" +
         HelpRows(commands, 17) +
         "\n"
         "Options (before or after the command):\n" +
         OptionsHelp(Forms(CliTable())) + "\n" + kExitStatus;
}

// The help of one command. A name that is not in the table gets the full help instead.
std::string CliCommandUsage(const std::string& name) {
  const CliCommand* command = FindCommand(name);
  if (command == nullptr) return CliUsage();
  const std::vector<Option<CliReading>>& table = CliTable();
  // A row is listed when its mask shares a bit with the command. For 'plan', bit 16, --device is
  // shown because kOneController contains 16, while --record, with only the station's 64, is not.
  // The filter goes by index, so Forms has to keep the table's order.
  return "Usage: korvex-update-cli [OPTIONS] " + std::string(command->tag) + "\n\n" +
         HelpRows({{command->tag, command->help}}, 17) + "\nOptions for " + name +
         " (before or after it):\n" +
         OptionsHelp(Forms(table),
                     [&](size_t i) { return (table[i].shownWith & command->bit) != 0; }) +
         "\nThe other commands and the exit status: korvex-update-cli --help\n";
}

// Empty with *error set when the arguments do not make a valid command. The checks run in a fixed
// order and only the first fault is told, so their order decides which message a user with several
// mistakes sees.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args,
                                          std::string* error) {
  CliReading reading;
  std::vector<std::string> positional;
  // Sorts the arguments into options, stored in reading by their takers, and positional words, of
  // which the first is the command. That is why options may stand before or after it.
  if (!ReadOptions(CliTable(), args, ReadRules{}, &reading, &positional, error)) {
    return std::nullopt;
  }
  // A reference to the base part of reading, not a copy: changes made through it land in reading.
  CliOptions& options = reading;
  // Leaves before the combination checks, so help and version work beside options that would
  // otherwise be refused, and without a command.
  if (options.command == CliOptions::Command::Help ||
      options.command == CliOptions::Command::Version) {
    // "flash --help": the help of the command before it.
    if (options.command == CliOptions::Command::Help && !positional.empty()) {
      // An unknown word is an error here, so CliCommandUsage's fallback to the full help does not
      // hide a mistyped command.
      if (FindCommand(positional[0]) == nullptr) {
        *error = "unknown command " + QuotedWord(positional[0]);
        return std::nullopt;
      }
      options.helpFor = positional[0];
    }
    return options;
  }
  // Only the three options wrapped in Tuning set this; --simulate-fresh has its own check below,
  // with its own message.
  const bool simulationTuned = reading.simulationTuned;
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
  // A trace holds one controller's answers, which fits neither the emulated controllers nor an
  // update of all of them.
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
  const CliCommand* known = FindCommand(command);
  if (known == nullptr) {
    *error = "unknown command " + QuotedWord(command);
    return std::nullopt;
  }
  options.command = known->command;
  // How many positional words the command may have, itself included. It stays 1 for list, info,
  // check, update and for station with --from-catalog.
  size_t wanted = 1;
  if (options.command == CliOptions::Command::Records) {
    if (positional.size() < 2) {
      *error = "'records' needs one or more record files";
      return std::nullopt;
    }
    // All words after the command are record files, so wanted is set to the full count and the
    // check for extra words cannot fire.
    options.files.assign(positional.begin() + 1, positional.end());
    wanted = positional.size();
  } else if (options.command == CliOptions::Command::Catalog) {
    wanted = 2;
    if (positional.size() < 2) {
      *error = "'catalog' needs the folder of the images";
      return std::nullopt;
    }
    // The folder travels in the same field as an image path; RunMakeCatalog reads it from there.
    options.file = positional[1];
  } else if (options.command != CliOptions::Command::List &&
             options.command != CliOptions::Command::Info &&
             options.command != CliOptions::Command::Check &&
             options.command != CliOptions::Command::Update &&
             !(options.command == CliOptions::Command::Station && options.fromCatalog)) {
    // What is left takes one image: inspect, flash, plan, verify, and station unless the catalog
    // supplies it.
    wanted = 2;
    if (positional.size() < 2) {
      *error = "'" + command + "' needs a firmware image file";
      return std::nullopt;
    }
    options.file = positional[1];
  }
  // Names the first word too many: for "list x", wanted is 1 and positional[1], "x", is reported.
  if (positional.size() > wanted) {
    *error = "unexpected argument " + QuotedWord(positional[wanted]);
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
  if (options.all &&
      (!options.device.empty() || !options.logFile.empty() || !options.expectSha256.empty() ||
       !options.expectConfirmations.empty() || !options.expectProducts.empty())) {
    *error = "'--all' takes neither '--device', '--log' nor '--expect-...'";
    return std::nullopt;
  }
  const bool station = options.command == CliOptions::Command::Station;
  // An empty name and 0 mean not given, since --simulate-plug-every starts at 1. --max-parallel
  // has a default within its range, so it needs the flag.
  if (!station && (!options.recordFile.empty() || options.simulatePlugEveryMs != 0 ||
                   reading.maxParallelGiven)) {
    *error = "'--record', '--max-parallel' and '--simulate-plug-every' go with 'station'";
    return std::nullopt;
  }
  // The station starts each controller's update itself, with its own log,
  // and holds each to what was confirmed.
  if (station && (!options.device.empty() || !options.logFile.empty() || options.all ||
                  !options.trace.empty() || !options.expectSha256.empty() ||
                  !options.expectConfirmations.empty() || !options.expectProducts.empty())) {
    *error = "'station' takes neither '--device', '--log', '--all', '--trace' nor '--expect-...'";
    return std::nullopt;
  }
  const bool flash = options.command == CliOptions::Command::Flash;
  // 'update' is refused here as well; RunUpdate asks for the signature itself after the parsing,
  // so this check does not touch it.
  if ((options.allowUnsigned || options.requireSignature) && !flash && !station) {
    *error = "'--allow-unsigned' and '--require-signature' go with 'flash' and 'station'";
    return std::nullopt;
  }
  if (options.allowUnsigned && options.requireSignature) {
    *error = "'--allow-unsigned' and '--require-signature' contradict each other: choose one";
    return std::nullopt;
  }
  // The station takes only the option that loosens the age rule and flash only the one that
  // tightens it, so each is refused with the other command.
  if (options.allowOlder && !station) {
    *error = "'--allow-older' goes with 'station'";
    return std::nullopt;
  }
  if (options.refuseOlder && !flash) {
    *error = "'--refuse-older' goes with 'flash'";
    return std::nullopt;
  }
  if (options.command != CliOptions::Command::Flash &&
      (!options.expectSha256.empty() || !options.expectConfirmations.empty() ||
       !options.expectProducts.empty())) {
    *error = "'--expect-sha256', '--expect-confirmation' and '--expect-product' go with 'flash'";
    return std::nullopt;
  }
  const bool catalog = options.command == CliOptions::Command::Catalog;
  // 0 stands for no serial, as --serial takes 1 or more, and an empty list or text for the other
  // two.
  if (!catalog && (options.catalogSerial != 0 || !options.catalogProducts.empty() ||
                   !options.released.empty())) {
    *error = "'--serial', '--products' and '--released' go with 'catalog'";
    return std::nullopt;
  }
  // Whether the command itself works from the catalog. Not to be confused with
  // options.fromCatalog, the station's --from-catalog, which is tested beside it below.
  const bool fromCatalog = options.command == CliOptions::Command::Check ||
                           options.command == CliOptions::Command::Update;
  if (options.fromCatalog && !station) {
    *error = "'--from-catalog' goes with 'station'";
    return std::nullopt;
  }
  // A plain 'station FILE' with --catalog is refused too, since the URL would go unused.
  if (!options.catalogUrl.empty() && !fromCatalog && !options.fromCatalog) {
    *error = "'--catalog' goes with 'check', 'update' and 'station --from-catalog'";
    return std::nullopt;
  }
  // Hands back only the CliOptions part; the two flags of CliReading have done their work. The
  // move has to be written out, because returning through a reference would copy.
  return std::move(options);
}
