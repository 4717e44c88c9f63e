// The command line as korvex-update-cli reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace {

// An option that takes a separate value does not take the next word when
// that word is itself an option ("--log --json flash x" would otherwise
// write the log to a file named "--json" and leave the output plain): a
// usage error. Such a value is given with '='.
TEST(CliOptions, AnOptionIsNotTakenAsTheValueOfTheOneBefore) {
  struct Refused {
    std::vector<std::string> args;
    const char* error;
  };
  const Refused refused[] = {
      {{"--log", "--json", "flash", "x.dat"}, "'--log' needs a file name, not the option '--json'"},
      {{"--log", "-y", "flash", "x.dat"}, "'--log' needs a file name, not the option '-y'"},
      {{"flash", "x.dat", "--log"}, "'--log' needs a file name"},
      {{"--log=", "flash", "x.dat"}, "'--log' needs a file name"},
      {{"--device", "--yes", "list"}, "'--device' needs a device path, not the option '--yes'"},
      {{"list", "--device"}, "'--device' needs a device path"},
      {{"--simulate", "--simulate-controllers", "--json", "list"},
       "'--simulate-controllers' needs a number, not the option '--json'"},
      {{"--simulate", "--simulate-reply-ms", "-1", "list"},
       "'--simulate-reply-ms' needs a number, not the option '-1'"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    EXPECT_FALSE(ParseCliOptions(c.args, &error).has_value());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }

  struct Accepted {
    std::vector<std::string> args;
    std::string logFile;
    std::string device;
  };
  const Accepted accepted[] = {
      {{"--log=--json", "flash", "x.dat"}, "--json", ""},
      {{"--log", "log.txt", "flash", "x.dat"}, "log.txt", ""},
      {{"flash", "x.dat", "--log", "-"}, "-", ""},
      {{"--device=--yes", "list"}, "", "--yes"},
      {{"--device", "/dev/hidraw3", "--log=a b.txt", "flash", "x.dat"}, "a b.txt", "/dev/hidraw3"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    const std::optional<CliOptions> options = ParseCliOptions(c.args, &error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->logFile, c.logFile);
    EXPECT_EQ(options->device, c.device);
    EXPECT_FALSE(options->json) << "'--json' was a value, not the option";
    EXPECT_FALSE(options->yes) << "'--yes' was a value, not the option";
  }
}

// The refusal says how to give such a value after all.
TEST(CliOptions, RefusalNamesTheEqualsForm) {
  std::string error;
  EXPECT_FALSE(ParseCliOptions({"--log", "--json", "flash", "x.dat"}, &error));
  EXPECT_NE(error.find("'--log=--json'"), std::string::npos) << error;
}

// records takes every word after it as a file, options anywhere between;
// --csv is its own and is not --json.
TEST(CliOptions, RecordsTakesSeveralFilesAndCsvGoesWithItAlone) {
  struct Accepted {
    std::vector<std::string> args;
    std::vector<std::string> files;
    bool csv;
    bool json;
  };
  const Accepted accepted[] = {
      {{"records", "a.jsonl"}, {"a.jsonl"}, false, false},
      {{"--csv", "records", "a.jsonl", "b.jsonl"}, {"a.jsonl", "b.jsonl"}, true, false},
      {{"records", "a.jsonl", "--csv", "b.jsonl"}, {"a.jsonl", "b.jsonl"}, true, false},
      {{"records", "a.jsonl", "b.jsonl", "--json"}, {"a.jsonl", "b.jsonl"}, false, true},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    const std::optional<CliOptions> options = ParseCliOptions(c.args, &error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->command, CliOptions::Command::Records);
    EXPECT_EQ(options->files, c.files);
    EXPECT_EQ(options->csv, c.csv);
    EXPECT_EQ(options->json, c.json);
  }

  struct Refused {
    std::vector<std::string> args;
    const char* error;
  };
  const Refused refused[] = {
      {{"records"}, "'records' needs one or more record files"},
      {{"--csv", "records"}, "'records' needs one or more record files"},
      {{"--csv", "list"}, "'--csv' goes with 'records' only"},
      {{"inspect", "x.dat", "--csv"}, "'--csv' goes with 'records' only"},
      {{"--csv", "--json", "records", "a.jsonl"}, "'--csv' and '--json' are two forms"},
      {{"records", "a.jsonl", "--all"}, "'--all' goes with 'flash' only"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    EXPECT_FALSE(ParseCliOptions(c.args, &error).has_value());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace

namespace {

// The station starts each update itself: the options that steer one
// update's device, log or expectations are not the user's to give it, and
// its own options mean nothing to the other commands.
TEST(CliOptions, StationTakesItsOwnOptionsOnly) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {{"station", "x.dat", "--max-parallel=4", "--record", "r.jsonl"}, ""},
      {{"--simulate", "--simulate-plug-every", "50", "station", "x.dat"}, ""},
      {{"--record", "r.jsonl", "flash", "x.dat"}, "'--record', '--max-parallel'"},
      {{"--max-parallel", "4", "flash", "--all", "x.dat"}, "'--record', '--max-parallel'"},
      {{"station", "x.dat", "--max-parallel", "0"}, "'--max-parallel' takes a number from 1 to 64"},
      {{"station", "x.dat", "--device", "/dev/hidraw0"}, "'station' takes neither"},
      {{"station", "x.dat", "--log", "a.txt"}, "'station' takes neither"},
      {{"station", "x.dat", "--expect-sha256", std::string(64, 'a')}, "'station' takes neither"},
      {{"--simulate-plug-every", "50", "station", "x.dat"}, "'--simulate-controllers', "},
      {{"station"}, "'station' needs a firmware image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    const auto options = ParseCliOptions(c.args, &error);
    if (c.error[0] == '\0') {
      ASSERT_TRUE(options.has_value()) << error;
      EXPECT_EQ(options->command, CliOptions::Command::Station);
    } else {
      EXPECT_FALSE(options.has_value());
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

}  // namespace
