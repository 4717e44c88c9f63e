/*
 * Runs a program as a child process, collects what it writes to stdout and stderr, and reports how
 * it ended. The RunChild variants describe what to do to the child in an Interference and leave
 * the work to Run. Run forks, polls both output pipes until they are closed, and acts on the child
 * in between: it answers or signals on a text seen, closes an output early, or kills at a time
 * bound. The remaining functions read /proc to find a process's children and to wait until
 * processes have ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

#ifdef KORVEX_TEST_EMULATOR
constexpr const char* kEmulator = KORVEX_TEST_EMULATOR;
#else
constexpr const char* kEmulator = "";
#endif

// The emulator's command is split at whitespace and put before the program, so "emu -x" and
// {"prog"} become {"emu", "-x", "prog"}.
std::vector<std::string> WithEmulator(const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  std::istringstream emulator(kEmulator);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

// What the reader does to the child while it runs.
struct Interference {
  int closeEarly = -1;  // output (0 stdout, 1 stderr) closed after its first line
  std::vector<ChildStep> steps;
  bool ignoreChildSignals = false;
  int boundMs = -1;  // the child is killed once it has run this long
};

// Milliseconds until deadline, at least 0; -1 (wait without end) for none.
int MsUntil(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  // A deadline already past would give a negative number, which poll takes as a wait without end,
  // hence the floor of 0.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

ChildResult Run(const std::vector<std::string>& program, const std::string& input,
                const std::vector<std::string>& environment, const Interference& interference) {
  const std::vector<std::string> argv = WithEmulator(program);
  const int closeEarly = interference.closeEarly;
  size_t nextStep = 0;
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends at execvp, while the dup2 copies stay open.
  // Otherwise the child would hold the write end of its own stdin and never see it end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return {};
  // An answer to a child that has already ended must not end the test.
  if (!interference.steps.empty()) signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across fork and exec, so the program would inherit the
    // setting made above and not be ended by writing to a closed output.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
    if (interference.ignoreChildSignals) signal(SIGCHLD, SIG_IGN);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed. 127 is the shell's code for a command not found, and _exit
    // skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  // The parent must let go of the child's ends: while it held a write end itself, reading the
  // outputs would never reach their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // This is written before any output is read, so the input should be short enough to fit in the
  // pipe.
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t written = write(in[1], input.data(), input.size());
  }
  int stdinOpen = in[1];
  // Without steps nothing more will be sent, and closing now lets the child see the end of its
  // input. With steps, stdin stays open for the answers.
  if (interference.steps.empty()) {
    close(stdinOpen);
    stdinOpen = -1;
  }

  ChildResult result;
  // Once the bound has passed, the child is killed; its own children (in
  // groups of their own) may hold the pipes a little longer, not for ever.
  constexpr int kDrainMs = 2000;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (interference.boundMs >= 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interference.boundMs);
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // The deadline serves twice. With a bound of 500 ms the child is killed at about 500 and the
    // pipes are drained until about 2500 at most; the second expiry closes whatever is still open.
    if (MsUntil(deadline) == 0) {
      if (!result.timedOut) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
        continue;
      }
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
        fd.fd = -1;
      }
      break;
    }
    // A timeout or an interrupted wait leads back to the deadline check. A closed output has
    // descriptor -1, which poll skips.
    if (poll(fds, 2, MsUntil(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::string& text = i == 0 ? result.out : result.err;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      // Searching all output so far finds a text that arrived split over two reads. One read may
      // set off several steps, but strictly in order: a later step's text counts only once the
      // earlier steps are done.
      while (nextStep < interference.steps.size() &&
             (result.out + result.err).find(interference.steps[nextStep].text) !=
                 std::string::npos) {
        const std::string answer = interference.steps[nextStep++].act(pid);
        if (!answer.empty() && stdinOpen >= 0) {
          [[maybe_unused]] const ssize_t written = write(stdinOpen, answer.data(), answer.size());
        }
        if (nextStep == interference.steps.size() && stdinOpen >= 0) {
          close(stdinOpen);
          stdinOpen = -1;
        }
      }
      // Zero bytes means that the writers have closed their end. On an early close, text keeps the
      // whole chunk read, which may go beyond the first line.
      if (n <= 0 || (i == closeEarly && text.find('\n') != std::string::npos)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Still open when the outputs ended before the last step; closing it lets a child that waits for
  // input finish, so that waitpid can return.
  if (stdinOpen >= 0) close(stdinOpen);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code and signal exclude each other: a child killed at the bound gives exitCode -1 and
  // signal SIGKILL.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& environment) {
  return Run(argv, input, environment, {});
}

ChildResult RunChildWithin(const std::vector<std::string>& argv, int boundMs,
                           const std::string& input, const std::vector<std::string>& environment) {
  Interference interference;
  interference.boundMs = boundMs;
  return Run(argv, input, environment, interference);
}

ChildResult RunChildClosingAfterFirstLine(const std::vector<std::string>& argv, ChildStream stream,
                                          const std::vector<std::string>& environment) {
  Interference interference;
  interference.closeEarly = stream == ChildStream::Stdout ? 0 : 1;
  return Run(argv, {}, environment, interference);
}

ChildResult RunChildSignalling(const std::vector<std::string>& argv, const std::string& text,
                               int signal, const std::vector<std::string>& environment) {
  Interference interference;
  // The empty answer means that nothing is written to the child's stdin; as this is the only step,
  // stdin is closed right after it.
  interference.steps.push_back({text, [signal](int pid) {
                                  kill(pid, signal);
                                  return std::string();
                                }});
  return Run(argv, {}, environment, interference);
}

ChildResult RunChildSteps(const std::vector<std::string>& argv, std::vector<ChildStep> steps,
                          const std::vector<std::string>& environment, bool ignoreChildSignals) {
  Interference interference;
  interference.steps = std::move(steps);
  interference.ignoreChildSignals = ignoreChildSignals;
  return Run(argv, {}, environment, interference);
}

std::vector<int> ChildrenOf(int pid) {
  // Of every thread: a window's children are started by its worker.
  std::vector<int> children;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream list(task.path() / "children");
    for (int child; list >> child;) children.push_back(child);
  }
  return children;
}

bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "pid (name) S ...": a zombie has ended, whoever is left to reap it.
  const size_t close = line.rfind(')');
  // The name may itself hold a bracket, so the last one counts: in "7 (a) b) Z 1" the state is two
  // characters after it.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Polls /proc because waitpid works only for the caller's own children, and these may be
// grandchildren. The check comes before the clock, so a bound of 0 still looks once, and an empty
// list succeeds at once.
bool WaitUntilGone(const std::vector<int>& pids, int boundMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    bool all = true;
    for (const int pid : pids) all = all && ProcessGone(pid);
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildrenRunUnderEmulator() {
  return kEmulator[0] != '\0';
}
