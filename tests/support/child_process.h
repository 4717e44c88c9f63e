// Runs a program as a child process with the given standard input and
// collects its exit code and output, for tests of the front ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  int exitCode = -1;      // -1 when it did not exit normally
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // RunChildWithin: it outlived its bound and was killed
  std::string out;
  std::string err;
};

// Every program is started as given, except in a cross build whose tests
// run under an emulator: there the same emulator starts it, since the
// system cannot start a program of the other architecture by itself.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& environment = {});

// As RunChild, but a child still running after boundMs is killed
// (SIGKILL) and reported as timedOut, so that a test of something that
// must not hang fails instead of holding up the suite. What its own
// children still write is read for a short while more, then left.
ChildResult RunChildWithin(const std::vector<std::string>& argv, int boundMs,
                           const std::string& input = {},
                           const std::vector<std::string>& environment = {});

// Which of the child's output pipes the reader closes early.
enum class ChildStream { Stdout, Stderr };

// As RunChild, but stops reading `stream` and closes its read end as soon
// as its first line has arrived, as `| head -n 1` does.
ChildResult RunChildClosingAfterFirstLine(const std::vector<std::string>& argv, ChildStream stream,
                                          const std::vector<std::string>& environment = {});

// As RunChild, but sends signal to the child once text has appeared on its
// stdout or stderr, as a user pressing Ctrl-C at that moment would.
ChildResult RunChildSignalling(const std::vector<std::string>& argv, const std::string& text,
                               int signal, const std::vector<std::string>& environment = {});

// Something done to a running child once text first appears on its
// stdout or stderr (after the steps before it): act gets the child's pid
// and returns what to write to its standard input (may be empty).
struct ChildStep {
  std::string text;
  std::function<std::string(int pid)> act;
};

// As RunChild, but takes the steps in order while the child runs; its
// standard input stays open until the last step was taken. With
// ignoreChildSignals the child starts with SIGCHLD ignored, as some
// launchers leave it.
ChildResult RunChildSteps(const std::vector<std::string>& argv, std::vector<ChildStep> steps,
                          const std::vector<std::string>& environment = {},
                          bool ignoreChildSignals = false);

// The processes whose parent is pid (started by any of its threads).
std::vector<int> ChildrenOf(int pid);

// Whether the process has ended (a zombie has).
bool ProcessGone(int pid);
// Waits until every one of pids has ended; false when one still runs
// after boundMs, a bound only for a fault, far above any wait expected.
bool WaitUntilGone(const std::vector<int>& pids, int boundMs);

// Whether the programs run under an emulator (see RunChild).
bool ChildrenRunUnderEmulator();
