// Hands calls from worker threads to the user-interface thread and blocks
// the caller until they have run there, the way a window's messages are
// handled on the thread that owns it. Calls made on that thread run at
// once. The owner pumps the queue whenever Waitable() becomes ready.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "device/host_system.h"

class UiCallQueue {
 public:
  UiCallQueue();  // the constructing thread is the user-interface thread
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }

  // Runs call on the user-interface thread and returns when it has run.
  void Invoke(const std::function<void()>& call);

  // Wakes the user-interface thread without a call (e.g. a thread ended).
  void Wake();

  // Ready while calls are queued or a wake-up is pending.
  HostWaitable Waitable() const { return m_wake.Waitable(); }

  // Runs every queued call; user-interface thread only.
  void Pump();

  // Pumps until done() holds, waiting for wake-ups in between.
  void PumpUntil(const std::function<bool()>& done);

 private:
  struct Call {
    std::function<void()> function;
    bool done = false;
  };

  std::thread::id m_uiThread;
  WakeSignal m_wake;
  std::mutex m_mutex;
  std::condition_variable m_doneChanged;
  std::deque<std::shared_ptr<Call>> m_calls;
};
