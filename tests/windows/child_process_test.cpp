// Windows child processes: the command line that carries the arguments,
// and children started, read and reaped through the same calls flash --all
// uses (a small helper program plays the child).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/host_system.h"
#include "platform/child_process.h"
#include "platform/windows/child_process_testing.h"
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
// does, then reaps the child. stopAt, when given, ends the reading as soon
// as stdout holds it (the child is still running then).
Ended ReadToEnd(HostChildProcess* child, const std::string& stopAt = {}) {
  Ended ended;
  for (int rounds = 0; rounds < 100000; ++rounds) {
    if (!stopAt.empty() && ended.out.find(stopAt) != std::string::npos) return ended;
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

Ended RunToEnd(const std::vector<std::string>& argv) {
  std::string error;
  std::unique_ptr<HostChildProcess> child = HostStartChild(argv, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return {};
  return ReadToEnd(child.get());
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// What the bench does with a child that will not end: ForceEnd ends it at
// once, both streams end, and WaitForExit says it was ended, not that it
// failed by itself.
TEST(ChildProcess, ForceEndEndsAChildThatWouldWaitLongAndItsStreamsEnd) {
  std::string error;
  std::unique_ptr<HostChildProcess> child = HostStartChild({Helper(), "wait", "300"}, &error);
  ASSERT_TRUE(child) << error;
  const Ended started = ReadToEnd(child.get(), "waiting\n");
  ASSERT_EQ(started.out, "waiting\n");

  // Neither waits for the child. Against a hang, not a speed check: the
  // child would wait five minutes.
  const Clock::time_point asked = Clock::now();
  child->AskToEnd();  // no polite way to a detached child
  child->ForceEnd();
  const Ended ended = ReadToEnd(child.get());
  EXPECT_LT(SecondsSince(asked), 60.0) << "the streams did not end with the child";
  EXPECT_EQ(child->OutputWaitable(), kNoWaitable);
  EXPECT_EQ(child->ErrorWaitable(), kNoWaitable);
  EXPECT_EQ(ended.code, -1);
  EXPECT_EQ(ended.how, "ended by force (TerminateProcess)");
  child->ForceEnd();  // again, after it ended: nothing happens
  std::string how;
  EXPECT_EQ(child->WaitForExit(&how), -1);
}

// Every child is in a job that ends it when the job's last handle, ours,
// closes: when this process ends, however it ends, its children end too.
TEST(ChildProcess, EachChildIsInAJobThatEndsItWithUs) {
  std::string error;
  std::unique_ptr<HostChildProcess> child = HostStartChild({Helper(), "wait", "300"}, &error);
  ASSERT_TRUE(child) << error;
  ASSERT_EQ(ReadToEnd(child.get(), "waiting\n").out, "waiting\n");
  HANDLE job = ChildJobForTest();
  ASSERT_NE(job, nullptr);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                        sizeof accounting, nullptr));
  EXPECT_EQ(accounting.ActiveProcesses, 1u);
  // As our end closes it: the child, which would wait five minutes, ends
  // (ReadToEnd fails when a stream shows nothing for 10 s).
  CloseChildJobForTest();
  ReadToEnd(child.get());
  EXPECT_EQ(child->OutputWaitable(), kNoWaitable);
  EXPECT_EQ(child->ErrorWaitable(), kNoWaitable);
}

TEST(ChildProcess, ForceEndAfterTheChildEndedKeepsItsOwnExitCode) {
  std::string error;
  std::unique_ptr<HostChildProcess> child = HostStartChild({Helper(), "exit", "5"}, &error);
  ASSERT_TRUE(child) << error;
  Ended ended = ReadToEnd(child.get());
  ASSERT_EQ(ended.code, 5);
  child->AskToEnd();
  child->ForceEnd();
  EXPECT_EQ(child->WaitForExit(&ended.how), 5);
  EXPECT_EQ(ended.how, "");
}

// A reader thread that cannot start must not leave the start waiting for
// a child that runs on (here one that would wait five minutes).
TEST(ChildProcess, AReaderThatCannotStartIsAnErrorAtOnceNotAWaitForTheChild) {
  for (const int which : {1, 2}) {
    SCOPED_TRACE(which == 1 ? "stdout reader" : "stderr reader");
    FailChildReaderStartForTest(which);
    std::string error;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<HostChildProcess> child = HostStartChild({Helper(), "wait", "300"}, &error);
    const double took = SecondsSince(start);
    FailChildReaderStartForTest(0);
    EXPECT_FALSE(child);
    EXPECT_NE(error.find("cannot start a thread to read the child's output"), std::string::npos)
        << error;
    EXPECT_LT(took, 60.0) << "waited for the child; " << error;  // it would wait 300 s
    if (child) child->ForceEnd();
  }
  // And children start as before once threads can be had.
  const Ended ended = RunToEnd({Helper(), "exit", "0"});
  EXPECT_EQ(ended.code, 0);
}

// Delivers a console control event the way the system does: a new thread
// of this process runs the system's routine that calls the control
// handlers (Windows starts it for a console event; Wine for SIGINT too).
// False where that routine cannot be found.
bool SendControlEvent(DWORD type) {
  using ControlRoutine = DWORD(WINAPI*)(LPVOID);
  HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelBase == nullptr) return false;
  FARPROC found = GetProcAddress(kernelBase, "CtrlRoutine");
  if (found == nullptr) return false;
  auto routine = reinterpret_cast<ControlRoutine>(reinterpret_cast<void*>(found));
  HANDLE thread = CreateThread(nullptr, 0, routine,
                               reinterpret_cast<LPVOID>(static_cast<DWORD_PTR>(type)), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

// Ctrl-C, Ctrl-Break and a closing console each make the interrupt
// waitable ready, and again for the next one: the bench tells a second
// interrupt from the first. A closing console counts as both at once.
TEST(Interrupts, EachControlEventMakesTheWaitableReadyAgain) {
  const HostWaitable interrupts = HostCatchInterrupts();
  ASSERT_NE(interrupts, kNoWaitable);
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 0), 0u) << "ready before any interrupt";
  for (const DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(type == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break");
    if (!SendControlEvent(type)) GTEST_SKIP() << "no CtrlRoutine in kernelbase.dll";
    EXPECT_EQ(HostWaitAny(&interrupts, 1, 5000), 1u) << "the interrupt did not wake the wait";
    EXPECT_EQ(HostWaitAny(&interrupts, 1, 300), 0u) << "still ready after it was reported";
  }
  // Two before anyone looks: both are told, one after the other.
  ASSERT_TRUE(SendControlEvent(CTRL_C_EVENT));
  ASSERT_TRUE(SendControlEvent(CTRL_C_EVENT));
  Sleep(500);
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 5000), 1u);
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 5000), 1u);
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 300), 0u);
  // The console closing. Its handler then holds its thread (the system
  // would end the process once it returned); this test ends first.
  ASSERT_TRUE(SendControlEvent(CTRL_CLOSE_EVENT));
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 5000), 1u);
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 5000), 1u) << "a closing console is not a second one";
  EXPECT_EQ(HostWaitAny(&interrupts, 1, 300), 0u);
}

TEST(ChildProcess, OwnExecutableIsThisTestProgram) {
  const std::string self = HostOwnExecutable();
  const std::string name = "korvex_win32_child_tests.exe";
  ASSERT_GT(self.size(), name.size());
  EXPECT_EQ(self.substr(self.size() - name.size()), name);
  EXPECT_EQ(GetFileAttributesW(Widen(self).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
