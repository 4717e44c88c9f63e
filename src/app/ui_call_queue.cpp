#include "app/ui_call_queue.h"

UiCallQueue::UiCallQueue() : m_uiThread(std::this_thread::get_id()) {}

void UiCallQueue::Wake() {
  m_wake.Raise();
}

void UiCallQueue::Invoke(const std::function<void()>& call) {
  if (OnUiThread()) {
    call();
    return;
  }
  auto entry = std::make_shared<Call>();
  entry->function = call;
  std::unique_lock lock(m_mutex);
  m_calls.push_back(entry);
  Wake();
  m_doneChanged.wait(lock, [&] { return entry->done; });
}

void UiCallQueue::Pump() {
  m_wake.Clear();
  for (;;) {
    std::shared_ptr<Call> entry;
    {
      std::lock_guard lock(m_mutex);
      if (m_calls.empty()) return;
      entry = m_calls.front();
      m_calls.pop_front();
    }
    entry->function();
    {
      std::lock_guard lock(m_mutex);
      entry->done = true;
    }
    m_doneChanged.notify_all();
  }
}

void UiCallQueue::PumpUntil(const std::function<bool()>& done) {
  Pump();
  while (!done()) {
    const HostWaitable wake = m_wake.Waitable();
    // The time-out only guards against a condition that changed without a
    // wake-up; every thread end and every call wakes the loop.
    HostWaitAny(&wake, 1, 100);
    Pump();
  }
}
