// The system's requests to end (SIGTERM, SIGHUP from a closed terminal,
// Ctrl-C in the terminal that started the window), taken on the window's
// thread: nothing runs in the signal handler but a byte into a pipe.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class StationEndSignals {
 public:
  // end runs on this thread once per request, as long as this object lives.
  explicit StationEndSignals(std::function<void()> end);
  ~StationEndSignals();
  StationEndSignals(const StationEndSignals&) = delete;
  StationEndSignals& operator=(const StationEndSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
};
