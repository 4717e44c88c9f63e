#include "app/ui_call_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

UiCallQueue::UiCallQueue()
    : m_uiThread(std::this_thread::get_id()), m_eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UiCallQueue::~UiCallQueue() {
  if (m_eventFd >= 0) close(m_eventFd);
}

void UiCallQueue::Wake() {
  const uint64_t one = 1;
  // The counter cannot overflow in practice; a failed write only delays.
  [[maybe_unused]] const ssize_t written = write(m_eventFd, &one, sizeof one);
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
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(m_eventFd, &count, sizeof count);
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
    pollfd fd{m_eventFd, POLLIN, 0};
    // The time-out only guards against a condition that changed without a
    // wake-up; every thread end and every call wakes the loop.
    poll(&fd, 1, 100);
    Pump();
  }
}
