// The Win32 dialog's command line and file-chooser filter.
#include <gtest/gtest.h>

#include "platform/windows/dialog/dialog_options.h"
#include "platform/windows/dialog/win32_dialog_view.h"

namespace {

TEST(Win32FileFilter, SeparatesPartsWithNulsAndEndsTheListWithTwo) {
  // 24 characters become 26: 16 of description, a NUL for the first bar, 5 of pattern, two NULs
  // for the closing bars and two more added. The length has to be given, as a string built from
  // the literal alone would stop at its first NUL.
  const std::wstring expected(L"File type(*.dat)\0*.dat\0\0\0\0", 26);
  EXPECT_EQ(Win32FileFilter("File type(*.dat)|*.dat||"), expected);
  // Without the closing bars, the list still ends.
  const std::wstring bare = Win32FileFilter("File type(*.dat)|*.dat");
  // Stops the test here on a shorter result, where size() - 2 would wrap round to a huge offset.
  ASSERT_GE(bare.size(), 2u);
  EXPECT_EQ(bare.substr(bare.size() - 2), std::wstring(2, L'\0'));
  EXPECT_EQ(bare.find(L'|'), std::wstring::npos);
}

TEST(Win32FileFilter, KeepsChineseDescriptions) {
  const std::wstring filter = Win32FileFilter("文件类型中显示的内容(*.dat)|*.dat||");
  // The description is ten UTF-16 units but thirty bytes of UTF-8, so widening it byte by byte
  // would fail here.
  EXPECT_EQ(filter.substr(0, 10), L"文件类型中显示的内容");
}

TEST(ParseDialogOptions, AcceptsTheOptionsAndRefusesTheRest) {
  std::string error;
  auto options = ParseDialogOptions({}, &error);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->simulate);
  EXPECT_TRUE(options->chooseFile.empty());

  // The digits after '=' are read as hexadecimal without a prefix. The file name comes as an
  // argument of its own, and its space and backslashes stay as they are.
  options = ParseDialogOptions({"--simulate=600d", "--choose-file", "C:\\a b\\x.dat"}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->simulate, uint16_t{0x600d});
  EXPECT_EQ(options->chooseFile, "C:\\a b\\x.dat");

  // Without a value, '--simulate' stands for 0x3025, and the option after it is still parsed as an
  // option.
  options = ParseDialogOptions({"--simulate", "--choose-file=x.dat"}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->simulate, uint16_t{0x3025});
  EXPECT_EQ(options->chooseFile, "x.dat");
  EXPECT_EQ(options->simulatedReplyDelayMs, 0u);

  options = ParseDialogOptions({"--simulate", "--simulate-reply-delay=3"}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->simulatedReplyDelayMs, 3u);
  EXPECT_FALSE(options->simulateFresh);

  // The dependent option comes first here, so the pairing can only be judged once the whole list
  // has been read.
  options = ParseDialogOptions({"--simulate-fresh", "--simulate"}, &error);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->simulateFresh);
  EXPECT_FALSE(ParseDialogOptions({"--simulate-fresh"}, &error));
  EXPECT_EQ(error, "'--simulate-fresh' goes with '--simulate'");

  // The version request wins although an unknown option follows it.
  EXPECT_EQ(ParseDialogOptions({"--version", "--bogus"}, &error)->action,
            DialogOptions::Action::Version);
  EXPECT_EQ(ParseDialogOptions({"/?"}, &error)->action, DialogOptions::Action::Help);
  // A value joined with '=' may itself start with a dash, and a closing "--" with nothing after it
  // is accepted.
  options = ParseDialogOptions(
      {
          "--trace=--simulate",
          "--",
      },
      &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->trace, "--simulate");
  // The text went to the trace name alone and did not also switch the simulation on.
  EXPECT_FALSE(options->simulate);

  // The rules of every program: a forgotten value does not swallow the next
  // option (the trace would be named "--simulate" and the window would run
  // on real controllers); "--" ends the options; the nearest option is named.
  struct Refused {
    std::vector<std::string> args;
    const char* error;
  };
  const Refused refused[] = {
      {{"--trace", "--simulate"},
       "'--trace' needs a file name, not the option '--simulate' (a value that starts with '-' "
       "is given as '--trace=--simulate')"},
      {{"--", "--simulate"}, "unexpected argument '--simulate'"},
      {{"--simulat"}, "unknown option '--simulat' (did you mean '--simulate'?)"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
  };
  for (const Refused& c : refused) {
    EXPECT_FALSE(ParseDialogOptions(c.args, &error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
  // These only need some message, whatever its wording: an id that is not accepted, a missing or
  // empty value, a trailing letter, a delay that is a number but out of range, an unknown option
  // and a stray argument.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--simulate=1234"},
                                              {"--choose-file"},
                                              {"--simulate-reply-delay="},
                                              {"--simulate-reply-delay=2x"},
                                              {"--simulate-reply-delay=5000"},
                                              {"--frobnicate"},
                                              {"file.dat"}}) {
    // Cleared each time, or the message of the case before would satisfy the check for a non-empty
    // one.
    error.clear();
    EXPECT_FALSE(ParseDialogOptions(bad, &error)) << bad[0];
    EXPECT_FALSE(error.empty()) << bad[0];
  }
}

}  // namespace
