// Threads, sleeping, wake-ups and diagnostics in a page.
//
// The core waits a lot: 200 ms report reads, the 2 s before the finish
// command, modal boxes. A page's JavaScript never blocks, so the core is
// built with Asyncify: each of those waits unwinds the WebAssembly stack,
// gives the browser its event loop back, and resumes where it stopped.
// That needs no cross-origin isolation headers (a worker with shared
// memory would), so the site works from any static host. Asyncify resumes
// one suspended call at a time, so every entry into the core (the button,
// device events, the threads the core starts) is a task in one queue
// (korvexTasks, in the page's runtime) that runs to its end before the
// next starts. A "thread" is such a task: it runs once the one that
// started it has ended or is waiting, which is also what a thread nobody
// joins may do.
#include <emscripten.h>

#include <deque>
#include <vector>

#include "device/host_system.h"

namespace {

std::deque<std::function<void()>>& PendingThreads() {
  static std::deque<std::function<void()>> routines;
  return routines;
}

std::vector<bool>& WakeFlags() {
  static std::vector<bool> flags;
  return flags;
}

}  // namespace

// clang-format off
EM_JS(void, korvex_console_debug, (const char* line), {
  console.debug(UTF8ToString(line).trimEnd());
});
EM_JS(void, korvex_schedule_thread, (), {
  Module.korvexTasks.schedule("thread", () => Module.ccall("korvex_run_thread", null, [], [], {async: true}));
});
// clang-format on

extern "C" EMSCRIPTEN_KEEPALIVE void korvex_run_thread() {
  if (PendingThreads().empty()) return;
  std::function<void()> routine = std::move(PendingThreads().front());
  PendingThreads().pop_front();
  routine();
}

void HostDebugOutput(const std::string& line) {
  korvex_console_debug(line.c_str());
}

void HostSleepMs(uint32_t ms) {
  // Even a zero wait lets the page draw and take events.
  emscripten_sleep(ms);
}

void HostUsePreciseTimers() {}

void HostStartThread(std::function<void()> routine) {
  PendingThreads().push_back(std::move(routine));
  korvex_schedule_thread();
}

uint32_t HostWaitAny(const HostWaitable* waitables, size_t count, uint32_t timeoutMs) {
  const double deadline = emscripten_get_now() + timeoutMs;
  for (;;) {
    uint32_t ready = 0;
    for (size_t i = 0; i < count && i < 32; ++i) {
      const HostWaitable w = waitables[i];
      if (w != kNoWaitable && static_cast<size_t>(w) < WakeFlags().size() && WakeFlags()[w]) {
        ready |= 1u << i;
      }
    }
    const double left = deadline - emscripten_get_now();
    if (ready != 0 || left <= 0) return ready;
    emscripten_sleep(left < 10 ? static_cast<unsigned>(left) : 10);
  }
}

WakeSignal::WakeSignal() : m_waitable(static_cast<HostWaitable>(WakeFlags().size())) {
  WakeFlags().push_back(false);
}

WakeSignal::~WakeSignal() {
  WakeFlags()[m_waitable] = false;
}

void WakeSignal::Raise() {
  WakeFlags()[m_waitable] = true;
}

void WakeSignal::Clear() {
  WakeFlags()[m_waitable] = false;
}
