// The station on emulated ports whose controllers are replaced after each
// result, for a fixed number of updates: updates per hour against every
// port updating back to back at the protocol's floor, CPU per update, and
// what the station process holds after few and after many updates.
//
//   korvex-bench-station --cli PATH --image FILE [--ports 16] [--updates 200]
//                        [--reply-ms 1] [--plug-every-ms 50] [--early 10] [--check]
//
// --check (for ctest, a soak of descriptors, threads and children, not of
// time): exits 1 when the station holds more after many updates than after
// the early ones.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process_figures.h"

extern char** environ;

namespace {

struct Options {
  std::string cli;
  std::string image;
  int ports = 16;
  int updates = 200;
  int replyMs = 1;
  int plugEveryMs = 50;
  int early = 10;
  bool check = false;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&](auto* out) {
      if (i + 1 >= argc) return false;
      if constexpr (std::is_same_v<decltype(out), std::string*>) {
        *out = argv[++i];
      } else {
        *out = std::atoi(argv[++i]);
      }
      return true;
    };
    bool ok = true;
    if (a == "--cli")
      ok = next(&o->cli);
    else if (a == "--image")
      ok = next(&o->image);
    else if (a == "--ports")
      ok = next(&o->ports);
    else if (a == "--updates")
      ok = next(&o->updates);
    else if (a == "--reply-ms")
      ok = next(&o->replyMs);
    else if (a == "--plug-every-ms")
      ok = next(&o->plugEveryMs);
    else if (a == "--early")
      ok = next(&o->early);
    else if (a == "--check")
      o->check = true;
    else
      ok = false;
    if (!ok) return false;
  }
  return !o->cli.empty() && !o->image.empty() && o->ports > 0 && o->updates > o->early &&
         o->early > 0;
}

// The processes whose parent is pid, from /proc.
int ChildCount(int pid) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* stat = std::fopen((it->path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    // pid (comm) state ppid ...: the command may hold spaces and brackets.
    const char* close = std::strrchr(buffer, ')');
    if (n == 0 || close == nullptr) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == pid) ++count;
  }
  return count;
}

long Field(const std::string& line, const char* key) {
  const std::string mark = std::string("\"") + key + "\":";
  const size_t at = line.find(mark);
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + mark.size());
}

struct Held {
  int ownDescriptors = 0;  // without the pipes of the updates under way
  int threads = 0;
  int children = 0;
  long residentKiB = 0;
};

// Children come and go while it is read, each with two pipes: the fewest
// descriptors of its own over a few looks is what it keeps.
Held Sample(int pid) {
  Held held;
  held.ownDescriptors = 1 << 30;
  for (int look = 0; look < 10; ++look) {
    const int children = ChildCount(pid);
    const ProcessFigures figures = ReadProcessFigures(pid);
    held.ownDescriptors = std::min(held.ownDescriptors, figures.descriptors - 2 * children);
    held.threads = std::max(held.threads, figures.threads);
    held.children = std::max(held.children, children);
    held.residentKiB = figures.residentKiB;
    usleep(20 * 1000);
  }
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: korvex-bench-station --cli PATH --image FILE [--ports N] [--updates N] "
                 "[--reply-ms N] [--plug-every-ms N] [--early N] [--check]\n");
    return 2;
  }
  const std::string record = (std::filesystem::temp_directory_path() /
                              ("korvex-bench-station-" + std::to_string(getpid()) + ".jsonl"))
                                 .string();
  std::vector<std::string> args = {o.cli,
                                   "--simulate",
                                   "--simulate-controllers=" + std::to_string(o.ports),
                                   "--simulate-reply-ms=" + std::to_string(o.replyMs),
                                   "--simulate-plug-every=" + std::to_string(o.plugEveryMs),
                                   "--max-parallel=" + std::to_string(o.ports),
                                   "--json",
                                   "--yes",
                                   "--record=" + record,
                                   "station",
                                   o.image};
  std::vector<char*> argvChild;
  for (std::string& a : args) argvChild.push_back(a.data());
  argvChild.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, o.cli.c_str(), &actions, nullptr, argvChild.data(), environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  close(out[1]);
  FILE* events = fdopen(out[0], "r");

  int records = 0;
  int failures = 0;
  std::vector<double> floorsMs;
  Held early, late;
  double wallSeconds = 0;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, events) > 0) {
    const std::string text = line;
    if (text.find("\"event\":\"record\"") == std::string::npos) continue;
    ++records;
    if (text.find("\"result\":\"success\"") == std::string::npos) ++failures;
    // The protocol's floor for this update: two information requests, a
    // CRC check per block compared, 70 more per block written, a read-back
    // per block, the head, the information record and the finish command,
    // each answered reply-ms late, and the fixed waits (2 x 16 ms, 2000 ms).
    const long compared = Field(text, "blocks_compared");
    const long written = Field(text, "blocks_written");
    floorsMs.push_back(static_cast<double>(5 + 2 * compared + 70 * written) * o.replyMs + 2032);
    if (records == o.early) early = Sample(pid);
    if (records == o.updates) {
      late = Sample(pid);
      wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      kill(pid, SIGINT);
    }
  }
  std::free(line);
  std::fclose(events);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::filesystem::remove(record);
  if (records < o.updates) {
    std::printf("station ended after %d of %d updates (status %d)\n", records, o.updates, status);
    return 1;
  }

  std::sort(floorsMs.begin(), floorsMs.end());
  const double floorMs = floorsMs[floorsMs.size() / 2];
  const double perHour = o.updates / wallSeconds * 3600;
  const double ideal = o.ports * 3600 / (floorMs / 1000);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  const double cpuMs = ms(children.ru_utime) + ms(children.ru_stime);
  std::printf(
      "station: %d ports, %d updates (%d not successful), replies %d ms late, a fresh "
      "controller %d ms after each result\n",
      o.ports, o.updates, failures, o.replyMs, o.plugEveryMs);
  std::printf(
      "%-34s %9.0f per hour   ideal %.0f (%d x one at its floor of %.0f ms)   ratio %.3f   "
      "target >= 0.85   %s\n",
      "updates per hour", perHour, ideal, o.ports, floorMs, perHour / ideal,
      perHour / ideal >= 0.85 ? "ok" : "MISSED");
  std::printf("%-34s %9.1f ms (station and its children, user + system)\n", "CPU per update",
              cpuMs / o.updates);
  const int earlyOwn = early.ownDescriptors;
  const int lateOwn = late.ownDescriptors;
  const long growth = late.residentKiB - early.residentKiB;
  std::printf("%-34s after %d: %ld KiB, after %d: %ld KiB, growth %ld KiB   target <= 1024   %s\n",
              "station resident memory", o.early, early.residentKiB, o.updates, late.residentKiB,
              growth, growth <= 1024 ? "ok" : "MISSED");
  std::printf(
      "%-34s descriptors %d -> %d (without the children's pipes), threads %d -> %d, "
      "children %d -> %d (at most %d)\n",
      "station holds", earlyOwn, lateOwn, early.threads, late.threads, early.children,
      late.children, o.ports);
  const bool held =
      lateOwn <= earlyOwn && late.threads <= early.threads && late.children <= o.ports;
  if (o.check && !held) {
    std::printf("FAILED: the station holds more after %d updates than after %d\n", o.updates,
                o.early);
    return 1;
  }
  return 0;
}
