// Threads, sleeping, wake-ups and diagnostics on Linux.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "device/host_system.h"

void HostDebugOutput(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void HostSleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void HostUsePreciseTimers() {
  // The default 50 us timer slack would add to every timed wait.
  static thread_local const bool set = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)set;
}

void HostStartThread(std::function<void()> routine) {
  try {
    std::thread(routine).detach();
  } catch (const std::system_error&) {
    routine();  // no thread to run it on: run it here rather than lose it
  }
}

uint32_t HostWaitAny(const HostWaitable* waitables, size_t count, uint32_t timeoutMs) {
  pollfd fds[32];
  nfds_t used = 0;
  int index[32];
  for (size_t i = 0; i < count && i < 32; ++i) {
    if (waitables[i] == kNoWaitable) continue;
    fds[used] = {static_cast<int>(waitables[i]), POLLIN, 0};
    index[used++] = static_cast<int>(i);
  }
  const int timeout = timeoutMs > 0x7FFFFFFF ? -1 : static_cast<int>(timeoutMs);
  if (poll(fds, used, timeout) <= 0) return 0;
  uint32_t ready = 0;
  for (nfds_t k = 0; k < used; ++k) {
    if ((fds[k].revents & POLLIN) != 0) ready |= 1u << index[k];
  }
  return ready;
}

WakeSignal::WakeSignal() : m_waitable(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (m_waitable >= 0) close(static_cast<int>(m_waitable));
}

void WakeSignal::Raise() {
  const uint64_t one = 1;
  // Fails only when the counter is full, which is raised anyway.
  [[maybe_unused]] const ssize_t written = write(static_cast<int>(m_waitable), &one, sizeof one);
}

void WakeSignal::Clear() {
  uint64_t count = 0;
  // Nothing pending is fine: the flag is then already clear.
  [[maybe_unused]] const ssize_t got = read(static_cast<int>(m_waitable), &count, sizeof count);
}
