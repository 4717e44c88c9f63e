// Threads, sleeping, wake-ups and diagnostics on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include "device/host_system.h"
#include "platform/windows/utf16.h"

void HostDebugOutput(const std::string& line) {
  OutputDebugStringW(Widen(line).c_str());
}

void HostSleepMs(uint32_t ms) {
  Sleep(ms);
}

void HostUsePreciseTimers() {
  // The default tick of 15.6 ms would swallow millisecond latencies. Once
  // per process; it lasts until the process ends.
  static const bool set = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)set;
}

namespace {

DWORD WINAPI RunThread(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> routine(static_cast<std::function<void()>*>(parameter));
  (*routine)();
  return 0;
}

}  // namespace

void HostStartThread(std::function<void()> routine) {
  auto owned = std::make_unique<std::function<void()>>(std::move(routine));
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunThread, owned.get(), 0, &id);
  if (thread == nullptr) {
    // No thread to run it on: run it here rather than lose it.
    (*owned)();
    return;
  }
  owned.release();
  CloseHandle(thread);
}

uint32_t HostWaitAny(const HostWaitable* waitables, size_t count, uint32_t timeoutMs) {
  HANDLE handles[32];
  int index[32];
  DWORD used = 0;
  for (size_t i = 0; i < count && i < 32; ++i) {
    if (waitables[i] == kNoWaitable) continue;
    handles[used] = reinterpret_cast<HANDLE>(waitables[i]);
    index[used++] = static_cast<int>(i);
  }
  // Window messages (device notifications among them) wake the wait too,
  // and are handled here, on the thread that owns their windows.
  const DWORD result =
      MsgWaitForMultipleObjectsEx(used, handles, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (result == WAIT_OBJECT_0 + used) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } else if (result == WAIT_FAILED || result == WAIT_TIMEOUT) {
    return 0;
  }
  // The object that ended the wait counts as ready as it is: the wait
  // already took one count of a semaphore or an auto-reset event (the
  // interrupts of HostCatchInterrupts are a semaphore), and asking it
  // again would lose that event or take the next one too early.
  uint32_t ready = 0;
  const DWORD woken = result - WAIT_OBJECT_0;
  for (DWORD k = 0; k < used; ++k) {
    if (k == woken || WaitForSingleObject(handles[k], 0) == WAIT_OBJECT_0) {
      ready |= 1u << index[k];
    }
  }
  return ready;
}

WakeSignal::WakeSignal()
    : m_waitable(reinterpret_cast<HostWaitable>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
  if (m_waitable == 0) m_waitable = kNoWaitable;
}

WakeSignal::~WakeSignal() {
  if (m_waitable != kNoWaitable) CloseHandle(reinterpret_cast<HANDLE>(m_waitable));
}

void WakeSignal::Raise() {
  if (m_waitable != kNoWaitable) SetEvent(reinterpret_cast<HANDLE>(m_waitable));
}

void WakeSignal::Clear() {
  if (m_waitable != kNoWaitable) ResetEvent(reinterpret_cast<HANDLE>(m_waitable));
}
