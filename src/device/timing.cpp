#include "device/timing.h"

#include <chrono>
#include <mutex>

#include "device/host_system.h"

namespace {
std::mutex g_timingMutex;
ProtocolTiming g_timing;
std::function<void(uint32_t)> g_sleepHook;
uint64_t g_wakes = 0;  // guarded by g_timingMutex
thread_local uint64_t t_wakesAtSleep = 0;
}  // namespace

const ProtocolTiming& GetProtocolTiming() {
  return g_timing;
}

void SetProtocolTiming(const ProtocolTiming& timing) {
  std::lock_guard lock(g_timingMutex);
  g_timing = timing;
}

bool ProtocolSleep(uint32_t ms) {
  std::function<void(uint32_t)> hook;
  {
    std::lock_guard lock(g_timingMutex);
    hook = g_sleepHook;
    t_wakesAtSleep = g_wakes;
  }
  if (hook) {
    hook(ms);
    return ProtocolSleepWoken();
  }
  // In slices through the host's own sleep, which in the page is also
  // where events (a removal among them) are taken.
  constexpr uint32_t kSliceMs = 10;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint32_t left = ms;
  do {
    HostSleepMs(left < kSliceMs ? left : kSliceMs);
    if (ProtocolSleepWoken()) return true;
    const auto now = std::chrono::steady_clock::now();
    left = now >= end ? 0
                      : static_cast<uint32_t>(
                            std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
  } while (left > 0);
  return false;
}

void WakeProtocolSleeps() {
  std::lock_guard lock(g_timingMutex);
  ++g_wakes;
}

bool ProtocolSleepWoken() {
  std::lock_guard lock(g_timingMutex);
  return g_wakes != t_wakesAtSleep;
}

void SetProtocolSleepHook(std::function<void(uint32_t)> hook) {
  std::lock_guard lock(g_timingMutex);
  g_sleepHook = std::move(hook);
}
