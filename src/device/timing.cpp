/*
 * Keeps the waits and the sleep hook for the whole process; the setters replace them under one
 * mutex.
 */
#include "device/timing.h"

#include <mutex>

#include "device/host_system.h"

namespace {
std::mutex g_timingMutex;
ProtocolTiming g_timing;
std::function<void(uint32_t)> g_sleepHook;
}  // namespace

const ProtocolTiming& GetProtocolTiming() {
  return g_timing;
}

void SetProtocolTiming(const ProtocolTiming& timing) {
  std::lock_guard lock(g_timingMutex);
  g_timing = timing;
}

void ProtocolSleep(uint32_t ms) {
  std::function<void(uint32_t)> hook;
  {
    // The hook is copied under the lock and called after its release, so it may itself call
    // SetProtocolSleepHook without deadlock.
    std::lock_guard lock(g_timingMutex);
    hook = g_sleepHook;
  }
  if (hook) {
    hook(ms);
    return;
  }
  HostSleepMs(ms);
}

void SetProtocolSleepHook(std::function<void(uint32_t)> hook) {
  std::lock_guard lock(g_timingMutex);
  g_sleepHook = std::move(hook);
}
