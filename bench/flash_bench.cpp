// Flash time against the protocol floor. Whole updates run through the
// real dialog, report channel and in-process backend with the product's
// timing, into an emulated controller that answers each request 1 ms after
// it arrives. The floor is what the controller and the protocol themselves
// cost: the controller's own reply delays (as it waited them, timer
// overshoot included) plus the fixed waits. Anything above it is host code.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "bench_host.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "device/tracing_backend.h"
#include "expected_requests.h"
#include "image_builder.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"
#include "quiet_view.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"
#include "update/update_log.h"

namespace {

// The controller's reply latency; 1 ms is the figure the targets are for.
uint32_t g_replyLatencyMs = 1;
bool g_traced = false;  // --trace
// Numbers the trace files, since every session of a run writes into the same scratch folder.
int g_traceCount = 0;
// The two targets decide the verdict column only. A missed one is printed as MISSED and leaves the
// exit status alone.
constexpr double kFloorRatioTarget = 1.03;
constexpr double kCpuShareTarget = 0.05;

struct ImageCase {
  const char* name;
  uint32_t s1Size;
  uint32_t s2Size;
  uint32_t s2Address;
};

// Both two-section images: section 1 at 0, section 2 clear of it.
const ImageCase kImages[] = {
    {"128 KiB", 112 * 1024, 16 * 1024, 0x40000},
    {"512 KiB", 448 * 1024, 64 * 1024, 0x80000},
};

// What one update measured. The times are differences over that update alone, and failure is
// filled in only when succeeded is false.
struct PassResult {
  bool succeeded = false;
  std::string failure;
  RequestHistogram requests;
  double wallMs = 0;
  double floorMs = 0;
  double userMs = 0;
  double systemMs = 0;
};

// One line of the table: the same kind of update of the same image, repeated once per run, with
// the requests that each run has to match.
struct Row {
  std::string image;
  std::string pass;
  RequestHistogram expected;
  std::vector<PassResult> runs;
};

// One dialog, one freshly erased controller: the first update writes
// every block, the second finds them all unchanged.
class FlashSession {
 public:
  // Device state, device version, image file and log are globals that outlive a session, so they
  // are reset before the new dialog can see what the previous one left.
  FlashSession(const std::string& directory) : m_directory(directory) {
    ResetDeviceState();
    ResetDeviceVersion();
    g_fileImage.Close();
    g_fileLog.Close();
    m_controller = std::make_shared<EmulatedController>();
    m_controller->SetReplyDelay(g_replyLatencyMs);
    auto sim = std::make_unique<SimHidBackend>();
    // Ownership moves on into m_backend, perhaps with the tracer wrapped around it. The plain
    // pointer keeps the emulated backend within reach, because Flash reads its wake lateness.
    m_sim = sim.get();
    m_sim->Plug(m_controller, "sim:bench");
    m_backend = std::move(sim);
    if (g_traced) {
      // As --trace does: every report through a trace file on the disk.
      std::string error;
      std::shared_ptr<WireTrace> trace = WireTrace::Create(
          directory + "/trace-" + std::to_string(++g_traceCount) + ".jsonl", &error);
      if (trace) m_backend = std::make_unique<TracingBackend>(std::move(m_backend), trace);
    }
    m_dialog = std::make_unique<CUpdateDlg>(*m_backend, m_view);
    m_dialog->SetLogDirectory(directory);
    // The end of a thread is what WaitIdle waits for, so it has to wake the queue for the
    // condition to be tested again.
    m_dialog->SetThreadEndedHook([this] { m_queue.Wake(); });
  }

  // The dialog's threads use the queue and the view, so they must have ended before anything is
  // torn down. The global files are closed after the dialog is gone.
  ~FlashSession() {
    WaitIdle();
    m_dialog.reset();
    g_fileImage.Close();
    g_fileLog.Close();
  }

  FlashSession(const FlashSession&) = delete;
  FlashSession& operator=(const FlashSession&) = delete;

  // Must succeed before Flash is called. Once the threads started by the dialog's set-up have
  // ended, an enabled update button is taken as the sign that the controller was identified.
  bool Start(std::string* failure) {
    m_dialog->OnInitDialog();
    WaitIdle();
    if (!m_view.ButtonEnabled()) {
      *failure = "the emulated controller was not identified";
      return false;
    }
    return true;
  }

  // Runs one update and may be called again on the same session. The request list is cleared for
  // each pass, but the delay and lateness totals keep growing, so they are read beforehand and
  // subtracted afterwards.
  PassResult Flash(const std::string& path) {
    PassResult result;
    m_controller->ClearRequests();
    const uint64_t delayBefore = m_controller->TotalReplyDelayUs();
    const uint64_t latenessBefore = m_sim->ReplyWakeLatenessUs();
    m_view.ChooseFile(path);

    const CpuTimes cpuBefore = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    // The click starts the update and WaitIdle pumps until its threads have ended, so the measured
    // time runs from the click to the last thread's end, window calls included.
    m_dialog->OnBnClickedUsbUpdate();
    WaitIdle();
    const auto end = std::chrono::steady_clock::now();
    const CpuTimes cpuAfter = ProcessCpu();

    result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    result.userMs = cpuAfter.userMs - cpuBefore.userMs;
    result.systemMs = cpuAfter.systemMs - cpuBefore.systemMs;
    for (const ControllerRequest& r : m_controller->Requests()) ++result.requests[r.command];

    const ProtocolTiming& timing = GetProtocolTiming();
    // The controller's own time: the latencies it asked for, plus how late
    // their timers fired, so that timer overshoot is not blamed on the host.
    const double delayMs = static_cast<double>(m_controller->TotalReplyDelayUs() - delayBefore +
                                               m_sim->ReplyWakeLatenessUs() - latenessBefore) /
                           1000.0;
    // The first update of the 128 KiB image has 28 + 4 = 32 blocks and 2309 requests, so at 1 ms
    // each the floor is at least 2309 ms, plus two information waits and one finish wait. The
    // re-flash sends only 69 requests.
    result.floorMs = delayMs +
                     static_cast<double>(result.requests[CMD_GET_INFO]) * timing.infoDelayMs +
                     static_cast<double>(result.requests[CMD_FINISH]) * timing.finishDelayMs;

    result.succeeded = m_dialog->LastExit() == UpdateExit::Success;
    if (!result.succeeded) result.failure = "update did not succeed: " + m_view.LastMessage();
    return result;
  }

  // The controller's flash holds the image's sections where they belong.
  bool Holds(const ImageCase& image) const {
    // PatternBytes with 1 and 2 has to give the bytes that BuildSampleImage put into the two
    // sections, or a good update would be reported as wrong. std::equal does not bound its second
    // range, so the flash must reach the end of section 2, which is 0x90000 for the larger image.
    const std::vector<uint8_t> flash = m_controller->Flash();
    const std::vector<uint8_t> s1 = PatternBytes(image.s1Size, 1);
    const std::vector<uint8_t> s2 = PatternBytes(image.s2Size, 2);
    return std::equal(s1.begin(), s1.end(), flash.begin()) &&
           std::equal(s2.begin(), s2.end(), flash.begin() + image.s2Address);
  }

 private:
  // Pumps instead of joining, because the view hands calls from the dialog's threads to this one,
  // and a thread waiting for such a call could not end while this one blocked.
  void WaitIdle() {
    m_queue.PumpUntil([this] { return !m_dialog || m_dialog->RunningThreads() == 0; });
  }

  // The order of the members matters: the view keeps a reference to the queue, and the dialog is
  // built on the backend and the view. Declared last, the dialog is also destroyed first.
  std::string m_directory;
  UiCallQueue m_queue;
  SimHidBackend* m_sim = nullptr;
  std::unique_ptr<HidBackend> m_backend;
  QuietView m_view{m_queue};
  std::shared_ptr<EmulatedController> m_controller;
  std::unique_ptr<CUpdateDlg> m_dialog;
};

// Sorts its own copy, so the caller's order is kept. An even count gives the mean of the middle
// two: 1, 2, 3 and 4 give 2.5. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: korvex-bench-flash [--runs N] [--image 128|512]... [--latency-ms N]\n"
      "                          [--timer-slack-ns N] [--trace]\n"
      "  --runs N             updates of each kind to take the median of (1-50, default 1)\n"
      "  --image K            only the K KiB image (may be repeated; default both)\n"
      "  --timer-slack-ns N   the process's timer slack (default: the system's, 50000;\n"
      "                       the emulated backend's readers use 1 ns)\n"
      "  --trace              record every update's wire in a trace file, as --trace does\n");
}

}  // namespace

// Exits with 2 for a bad argument, with 1 when the set-up or an update fails or the requests do
// not match, and otherwise with 0.
int main(int argc, char** argv) {
  int runs = 1;
  std::vector<const ImageCase*> images;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--trace") {
      g_traced = true;
      continue;
    }
    // An option that lacks its value fails the i + 1 test and ends at the message for unknown or
    // incomplete arguments below.
    if ((arg == "--runs" || arg == "--image" || arg == "--timer-slack-ns" ||
         arg == "--latency-ms") &&
        i + 1 < argc) {
      const std::string value = argv[++i];
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so 12x leaves end at the x and is
      // refused instead of being read as 12.
      const bool numeric = !value.empty() && end != nullptr && *end == '\0';
      if (arg == "--runs") {
        if (!numeric || n < 1 || n > 50) {
          std::fprintf(stderr, "korvex-bench-flash: --runs takes a number from 1 to 50, not '%s'\n",
                       value.c_str());
          return 2;
        }
        runs = static_cast<int>(n);
      } else if (arg == "--latency-ms") {
        if (!numeric || n < 0 || n > 100) {
          std::fprintf(stderr,
                       "korvex-bench-flash: --latency-ms takes a number from 0 to 100, not '%s'\n",
                       value.c_str());
          return 2;
        }
        g_replyLatencyMs = static_cast<uint32_t>(n);
      } else if (arg == "--timer-slack-ns") {
        if (!numeric || n < 1 || n > 1000000) {
          std::fprintf(stderr,
                       "korvex-bench-flash: --timer-slack-ns takes a number from 1 to 1000000, "
                       "not '%s'\n",
                       value.c_str());
          return 2;
        }
        // Threads started later inherit it: the engine's worker among them.
        std::string error;
        if (!SetTimerSlackNs(n, &error)) {
          std::fprintf(stderr, "korvex-bench-flash: cannot set the timer slack: %s\n",
                       error.c_str());
          return 1;
        }
      } else {
        const ImageCase* found = nullptr;
        for (const ImageCase& image : kImages) {
          // The number names both sections together: 128 selects the image of 112 + 16 KiB.
          if (numeric && static_cast<long>(image.s1Size + image.s2Size) == n * 1024) found = &image;
        }
        if (found == nullptr) {
          std::fprintf(stderr, "korvex-bench-flash: --image takes 128 or 512, not '%s'\n",
                       value.c_str());
          return 2;
        }
        images.push_back(found);
      }
      continue;
    }
    std::fprintf(stderr, "korvex-bench-flash: unknown or incomplete argument '%s'\n", arg.c_str());
    Usage(stderr);
    return 2;
  }
  if (images.empty()) {
    for (const ImageCase& image : kImages) images.push_back(&image);
  }

  // Discovery's diagnostic lines would interleave with the table.
  SetDebugOutputSink([](const std::string&) {});

  std::string scratchError;
  const std::string directory = MakeScratchDirectory(&scratchError);
  if (directory.empty()) {
    std::fprintf(stderr, "korvex-bench-flash: cannot make a temporary folder: %s\n",
                 scratchError.c_str());
    return 1;
  }

  std::vector<Row> rows;
  bool ok = true;
  for (const ImageCase* image : images) {
    const std::string path = (std::filesystem::path(directory) / "image.dat").string();
    if (!WriteFileBytes(path, BuildSampleImage(image->s1Size, image->s2Size, image->s2Address))) {
      std::fprintf(stderr, "korvex-bench-flash: cannot write %s\n", path.c_str());
      ok = false;
      break;
    }
    Row first{image->name, "first", ExpectedRequests(image->s1Size, image->s2Size, true), {}};
    Row again{image->name, "re-flash", ExpectedRequests(image->s1Size, image->s2Size, false), {}};
    for (int run = 0; run < runs && ok; ++run) {
      // A new session for each run brings an erased controller, so every first pass has all its
      // blocks to write.
      FlashSession session(directory);
      std::string failure;
      if (!session.Start(&failure)) {
        std::fprintf(stderr, "korvex-bench-flash: %s\n", failure.c_str());
        ok = false;
        break;
      }
      first.runs.push_back(session.Flash(path));
      // The flash is compared only after a reported success, so a failed update keeps its own
      // message.
      if (first.runs.back().succeeded && !session.Holds(*image)) {
        first.runs.back().succeeded = false;
        first.runs.back().failure = "the controller's flash does not hold the image";
      }
      // This pass relies on what the first one left in the flash: its blocks must be found
      // unchanged, which is why both share a session.
      again.runs.push_back(session.Flash(path));
      for (const PassResult* r : {&first.runs.back(), &again.runs.back()}) {
        if (!r->succeeded) {
          std::fprintf(stderr, "korvex-bench-flash: %s: %s\n", image->name, r->failure.c_str());
          ok = false;
        }
      }
    }
    // The rows are kept after a failure too, so the table still shows the runs that were made.
    rows.push_back(std::move(first));
    rows.push_back(std::move(again));
    if (!ok) break;
  }
  std::error_code error;
  // The overload with an error code does not throw for a file that cannot be removed, which would
  // lose the results before they are printed.
  std::filesystem::remove_all(directory, error);

  std::printf(
      "Flash time against the protocol floor: reply latency %u ms, product timing, "
      "median of %d run(s), timer slack %s\n",
      g_replyLatencyMs, runs,
      TimerSlackNs() < 0 ? "none" : (std::to_string(TimerSlackNs()) + " ns").c_str());
  std::printf("%-8s %-9s %9s %9s %-8s %9s %9s %7s %7s %7s %7s  %s\n", "image", "pass", "exchanges",
              "expected", "check", "wall ms", "floor ms", "ratio", "cpu %", "usr %", "sys %",
              "verdict");
  bool allMatch = true;
  struct Excess {
    std::string label;
    uint64_t exchanges;
    double overUs;  // per exchange, above the floor
  };
  std::vector<Excess> excess;
  for (const Row& row : rows) {
    // A session that did not start leaves its rows without runs, and neither Median nor back() may
    // be used on an empty list.
    if (row.runs.empty()) continue;
    // Every run must send exactly the protocol's requests, not just the
    // median one.
    bool match = true;
    // The maps are equal only if they hold the same commands with the same counts. A re-flash
    // therefore expects no erase entry at all, not one with a count of zero.
    for (const PassResult& r : row.runs) match = match && r.requests == row.expected;
    allMatch = allMatch && match;
    std::vector<double> wall, floor, ratio, cpu, usr, sys;
    for (const PassResult& r : row.runs) {
      wall.push_back(r.wallMs);
      floor.push_back(r.floorMs);
      // Each run is divided by its own floor before the median is taken, so a run with late timers
      // is judged against the delays it really had.
      ratio.push_back(r.wallMs / r.floorMs);
      // The CPU time of all threads is set against wall time, so several busy threads can together
      // push the share above 1.
      cpu.push_back((r.userMs + r.systemMs) / r.wallMs);
      usr.push_back(r.userMs / r.wallMs);
      sys.push_back(r.systemMs / r.wallMs);
    }
    const uint64_t exchanges = TotalRequests(row.runs.back().requests);
    const double medianRatio = Median(ratio);
    const double medianCpu = Median(cpu);
    // With a floor of 2400 ms, the ratio target of 1.03 allows 2472 ms of wall time.
    const bool ratioMet = medianRatio <= kFloorRatioTarget;
    const bool cpuMet = medianCpu <= kCpuShareTarget;
    std::printf("%-8s %-9s %9llu %9llu %-8s %9.1f %9.1f %7.4f %7.2f %7.2f %7.2f  %s\n",
                row.image.c_str(), row.pass.c_str(), static_cast<unsigned long long>(exchanges),
                static_cast<unsigned long long>(TotalRequests(row.expected)),
                match ? "MATCH" : "MISMATCH", Median(wall), Median(floor), medianRatio,
                medianCpu * 100.0, Median(usr) * 100.0, Median(sys) * 100.0,
                ratioMet && cpuMet ? "ok"
                : ratioMet         ? "cpu MISSED"
                : cpuMet           ? "ratio MISSED"
                                   : "ratio+cpu MISSED");
    if (!match) {
      for (const auto& [command, count] : row.expected) {
        const auto it = row.runs.back().requests.find(command);
        const uint64_t got = it == row.runs.back().requests.end() ? 0 : it->second;
        if (got != count) {
          std::printf("    command 0x%02x: %llu sent, %llu expected\n", command,
                      static_cast<unsigned long long>(got), static_cast<unsigned long long>(count));
        }
      }
    }
    // The gap between the two medians is spread over the exchanges: 2430 ms of wall time over a
    // floor of 2400 ms leaves 30 ms, which over 2309 exchanges is about 13 us each.
    excess.push_back({row.image + " " + row.pass, exchanges,
                      (Median(wall) - Median(floor)) * 1000.0 / static_cast<double>(exchanges)});
  }
  std::printf("targets: ratio <= %.2f, cpu <= %.0f %% of wall time\n", kFloorRatioTarget,
              kCpuShareTarget * 100.0);

  // The floor already holds the emulated latency's timer overshoot (the
  // backend counts how late its waiting readers woke), so what is left above
  // it is the host's own cost.
  std::printf("\nHost time above the floor, per exchange:\n");
  for (const Excess& e : excess) {
    std::printf("  %-18s %8.1f us\n", e.label.c_str(), e.overUs);
  }
  return ok && allMatch ? 0 : 1;
}
