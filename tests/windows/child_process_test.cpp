// Windows child processes: the command line that carries the arguments,
// and children started, read and reaped through the same calls flash --all
// uses (a small helper program plays the child).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "device/host_system.h"
#include "platform/child_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/utf16.h"

namespace {

// What the system's own splitter makes of a command line.
std::vector<std::string> Split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> args;
  if (parts == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(std::wstring(parts[i])));
  LocalFree(parts);
  return args;
}

// Arguments that quoting gets wrong when it forgets one rule or another.
const std::vector<std::string> kHardArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "new\nline",
    "say \"hi\"",
    "\"",
    "\\",
    "\\\\",
    "C:\\Program Files\\Korvex\\",
    "C:\\no-space\\",
    "\\\\server\\share\\",
    "back\\\"quote",
    "back\\\\\"two",
    "ends with \\\\",
    "--device=\\\\?\\hid#vid_2dc8&pid_3025#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    "控制器 1.dat",
    "a\\b c\\\\d\"e",
};

TEST(CommandLine, QuotesOnlyWhatNeedsItAndEscapesBackslashesOnlyBeforeQuotes) {
  const struct {
    const wchar_t* argument;
    const wchar_t* quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"C:\\dir\\file.dat", L"C:\\dir\\file.dat"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a\\\\b c", L"\"a\\\\b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << Narrow(c.argument);
}

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  std::vector<std::string> argv = {"C:\\Program Files\\Korvex Update\\korvex-update-cli.exe"};
  argv.insert(argv.end(), kHardArguments.begin(), kHardArguments.end());
  std::string error;
  const std::wstring line = BuildCommandLine(argv, &error);
  ASSERT_FALSE(line.empty()) << error;
  EXPECT_EQ(Split(line), argv);
  // Each alone as well, where it is also the last argument.
  for (const std::string& argument : kHardArguments) {
    const std::vector<std::string> one = {"C:\\k.exe", argument};
    EXPECT_EQ(Split(BuildCommandLine(one, &error)), one) << argument;
  }
}

TEST(CommandLine, RefusesWhatNoCommandLineCarries) {
  std::string error;
  EXPECT_TRUE(BuildCommandLine({}, &error).empty());
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_TRUE(BuildCommandLine({"C:\\a\"b.exe"}, &error).empty());
  EXPECT_NE(error.find("cannot contain"), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(BuildCommandLine({"C:\\k.exe", std::string(40000, 'x')}, &error).empty());
  EXPECT_NE(error.find("at most 32766"), std::string::npos) << error;
}

std::string Helper() {
  return HostJoinPath(HostExecutableDirectory(), "korvex-child-echo.exe");
}

struct Ended {
  std::string out;
  std::string err;
  int code = 0;
  std::string how;
};

// Reads both streams through the waitables until both end, as flash --all
// does, then reaps the child.
Ended RunToEnd(const std::vector<std::string>& argv) {
  std::string error;
  std::unique_ptr<HostChildProcess> child = HostStartChild(argv, &error);
  Ended ended;
  EXPECT_TRUE(child) << error;
  if (!child) return ended;
  for (int rounds = 0; rounds < 100000; ++rounds) {
    const HostWaitable waitables[] = {child->OutputWaitable(), child->ErrorWaitable()};
    if (waitables[0] == kNoWaitable && waitables[1] == kNoWaitable) break;
    const uint32_t ready = HostWaitAny(waitables, 2, 10000);
    EXPECT_NE(ready, 0u) << "neither stream woke the wait within 10 s";
    if (ready == 0) break;
    if (ready & 1) child->ReadOutput(&ended.out);
    if (ready & 2) child->ReadError(&ended.err);
  }
  EXPECT_FALSE(child->ReadOutput(&ended.out)) << "stdout still open after its end";
  ended.code = child->WaitForExit(&ended.how);
  return ended;
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  std::vector<std::string> argv = {Helper(), "args"};
  argv.insert(argv.end(), kHardArguments.begin(), kHardArguments.end());
  const Ended ended = RunToEnd(argv);
  std::string expected;
  for (const std::string& argument : kHardArguments) expected += argument + '\0';
  EXPECT_EQ(ended.out, expected);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(ended.how, "");
}

TEST(ChildProcess, BothStreamsDrainInFullWhileTheChildFillsThem) {
  // Far beyond a pipe's buffer on both streams at once: a parent that
  // read one stream to its end first would never see the child end.
  const size_t total = 2'000'000;
  const Ended ended = RunToEnd({Helper(), "flood", std::to_string(total)});
  EXPECT_EQ(ended.out.size(), total);
  EXPECT_EQ(ended.err.size(), total);
  EXPECT_EQ(ended.out.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(ended.code, 0);
}

TEST(ChildProcess, TellsExitCodesFromCrashes) {
  const struct {
    const char* code;
    int expected;
    const char* how;
  } cases[] = {
      {"0", 0, ""},
      {"1", 1, ""},
      {"5", 5, ""},
      {"C0000005", -1, "ended by exception 0xC0000005 (access violation)"},
      {"C000013A", -1, "ended by exception 0xC000013A (Ctrl-C)"},
      {"C0000135", -1, "ended by exception 0xC0000135"},
  };
  for (const auto& c : cases) {
    const Ended ended = RunToEnd({Helper(), "exit", c.code});
    EXPECT_EQ(ended.code, c.expected) << c.code;
    EXPECT_EQ(ended.how, c.how) << c.code;
  }
}

TEST(ChildProcess, HasAnEmptyStdinAndNoConsoleOfOurs) {
  const Ended ended = RunToEnd({Helper(), "alone"});
  EXPECT_EQ(ended.out, "console:no stdin:empty\n");
  EXPECT_EQ(ended.code, 0);
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnErrorNotAChild) {
  const std::string missing = HostJoinPath(HostExecutableDirectory(), "no-such-program.exe");
  std::string error;
  EXPECT_FALSE(HostStartChild({missing, "x"}, &error));
  EXPECT_NE(error.find("cannot start " + missing), std::string::npos) << error;
}

TEST(ChildProcess, OwnExecutableIsThisTestProgram) {
  const std::string self = HostOwnExecutable();
  const std::string name = "korvex_win32_child_tests.exe";
  ASSERT_GT(self.size(), name.size());
  EXPECT_EQ(self.substr(self.size() - name.size()), name);
  EXPECT_EQ(GetFileAttributesW(Widen(self).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
