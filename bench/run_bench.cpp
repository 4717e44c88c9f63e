// Runs a command several times and prints the median wall time and the
// median peak resident memory of its runs, for start-up figures. Peak
// memory comes from the kernel's accounting of the child (wait4), so
// nothing of this program is counted in it.
//
//   korvex-bench-run [--runs N] [--warmup N] [--timeout S] [--ok-exit N,...]
//                    -- COMMAND [ARG...]
//
// Prints one line: runs=N median_ms=... min_ms=... max_ms=... rss_kib=...
// cpu_ms=... (user + system time, of the children it waited for too)
// A run that fails or outlives the time-out ends the measurement with its
// exit status and the tail of what it wrote to stderr.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Written by the signal handler and read in the wait loop, which is why it has a type that a
// handler may set.
volatile sig_atomic_t g_timedOut = 0;
void OnAlarm(int) {
  g_timedOut = 1;
}

struct RunResult {
  bool ok = false;
  std::string failure;
  double wallMs = 0;
  double cpuMs = 0;  // user + system, the children it waited for included
  long rssKib = 0;
};

// The last limit bytes of the file, marked with leading dots when something was cut off: of 1000
// bytes and a limit of 600, the first 400 go. A file that cannot be read gives an empty string.
std::string Tail(const std::string& path, size_t limit) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > limit ? "..." + s.substr(s.size() - limit) : s;
}

// Runs the command once and waits for it. argv must end with a null pointer, as the spawn call
// requires. The figures count only if ok is set; otherwise failure says what happened.
RunResult RunOnce(const std::vector<char*>& argv, unsigned timeoutSeconds,
                  const std::vector<int>& okExits, const std::string& stderrPath) {
  RunResult result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Truncating for every run makes sure that the tail shown after a failure was written by that
  // run.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  // The clock is already running, so the cost of starting the process is part of the figure. The
  // call returns its error number instead of setting errno.
  const int spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    result.failure = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawnError);
    return result;
  }

  // Cleared before the alarm is set, so that a time-out is always this run's own.
  g_timedOut = 0;
  alarm(timeoutSeconds);
  int status = 0;
  rusage usage{};
  pid_t waited = -1;
  for (;;) {
    waited = wait4(pid, &status, 0, &usage);
    if (waited == pid) break;
    // Only an interruption by the alarm ends the run; after another signal the loop waits again.
    // The killed child is waited for once more so that it does not stay behind as a zombie.
    if (waited < 0 && errno == EINTR && g_timedOut) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      result.failure = "still running after " + std::to_string(timeoutSeconds) + " s; killed";
      return result;
    }
    if (waited < 0 && errno != EINTR) {
      result.failure = std::string("wait failed: ") + std::strerror(errno);
      return result;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  // Cancels what is left of the alarm, which could otherwise go off during a later run.
  alarm(0);

  // The exit status has a meaning only for a process that ended normally, so the signal is tested
  // first.
  if (WIFSIGNALED(status)) {
    result.failure = "ended by signal " + std::to_string(WTERMSIG(status));
  } else if (std::find(okExits.begin(), okExits.end(), WEXITSTATUS(status)) == okExits.end()) {
    result.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    result.ok = true;
  }
  if (!result.ok) {
    const std::string tail = Tail(stderrPath, 600);
    if (!tail.empty()) result.failure += "; stderr: " + tail;
  }
  result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  result.rssKib = usage.ru_maxrss;
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  result.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  return result;
}

// Needs at least one value. With whole numbers the mean of the middle two loses its fraction: 1001
// and 1002 give 1001.
template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Accepts a whole decimal number from low to high and leaves *out alone otherwise. errno is
// cleared first because strtol sets it on overflow but does not reset it.
bool ParseCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
  *out = n;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: korvex-bench-run [--runs N] [--warmup N] [--timeout S] [--ok-exit L]\n"
               "                        -- COMMAND [ARG...]\n"
               "  --runs N     measured runs (1-1000, default 10)\n"
               "  --warmup N   runs before them that are not counted (0-100, default 1)\n"
               "  --timeout S  longest a run may take (1-3600 s, default 30)\n"
               "  --ok-exit L  exit statuses that count as success, comma-separated (default 0)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10, warmup = 1, timeout = 30;
  std::vector<int> okExits = {0};
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--ok-exit") {
      // The list replaces the default instead of adding to it: with 3 alone an exit status of 0
      // counts as a failure, while 0,3 accepts both.
      okExits.clear();
      std::stringstream list(i + 1 < argc ? argv[i + 1] : "");
      std::string item;
      long code = 0;
      while (std::getline(list, item, ',')) {
        if (!ParseCount(item.c_str(), 0, 255, &code)) {
          // One bad item empties the list, so 0,x is refused as a whole, just like a missing
          // value.
          okExits.clear();
          break;
        }
        okExits.push_back(static_cast<int>(code));
      }
      if (okExits.empty()) {
        std::fprintf(stderr, "korvex-bench-run: --ok-exit takes statuses 0-255 such as 0,3\n");
        return Usage();
      }
      ++i;
      continue;
    }
    long* target = arg == "--runs"      ? &runs
                   : arg == "--warmup"  ? &warmup
                   : arg == "--timeout" ? &timeout
                                        : nullptr;
    // The time-out must be at least 1, because alarm(0) sets no alarm and a hanging command would
    // never be stopped.
    const long low = arg == "--warmup" ? 0 : 1;
    const long high = arg == "--runs" ? 1000 : arg == "--warmup" ? 100 : 3600;
    if (target == nullptr || i + 1 >= argc || !ParseCount(argv[i + 1], low, high, target)) {
      std::fprintf(stderr, "korvex-bench-run: bad or incomplete argument '%s'\n", arg.c_str());
      return Usage();
    }
    ++i;
  }
  if (i >= argc) {
    std::fprintf(stderr, "korvex-bench-run: no command given\n");
    return Usage();
  }
  std::vector<char*> command(argv + i, argv + argc);
  command.push_back(nullptr);

  struct sigaction action {};
  action.sa_handler = OnAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the alarm must interrupt wait4
  sigaction(SIGALRM, &action, nullptr);

  char stderrPath[] = "/tmp/korvex-bench-run-XXXXXX";
  const int fd = mkstemp(stderrPath);
  if (fd < 0) {
    std::fprintf(stderr, "korvex-bench-run: cannot make a temporary file: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // Only the name is needed from here on, since each child opens the file by its path.
  close(fd);

  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<long> rss;
  int exitCode = 0;
  // Warm-up runs come first and must succeed like the others, but their figures are dropped: with
  // the defaults 11 runs are made and run 0 is not counted.
  for (long run = 0; run < warmup + runs; ++run) {
    const RunResult r = RunOnce(command, static_cast<unsigned>(timeout), okExits, stderrPath);
    if (!r.ok) {
      std::fprintf(stderr, "korvex-bench-run: %s: %s\n", command[0], r.failure.c_str());
      exitCode = 1;
      break;
    }
    if (run < warmup) continue;
    wall.push_back(r.wallMs);
    cpu.push_back(r.cpuMs);
    rss.push_back(r.rssKib);
  }
  // Removed before the exit code is looked at, so the file goes after a failed run too.
  unlink(stderrPath);
  if (exitCode != 0) return exitCode;

  std::printf("runs=%ld median_ms=%.2f min_ms=%.2f max_ms=%.2f rss_kib=%ld cpu_ms=%.2f\n", runs,
              Median(wall), *std::min_element(wall.begin(), wall.end()),
              *std::max_element(wall.begin(), wall.end()), Median(rss), Median(cpu));
  return 0;
}
