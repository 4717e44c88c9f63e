/*
 * Passes each diagnostic line to the installed sink, or to the host system when none is set.
 */
#include "device/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "device/host_system.h"

namespace {
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;
}  // namespace

void OutputDebugLine(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(g_sinkMutex);
    // Copied so that it runs outside the lock: a sink may then log or replace itself without
    // deadlock.
    sink = g_sink;
  }
  if (sink) {
    sink(line);
  } else {
    HostDebugOutput(line);
  }
}

void OutputDebugFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  OutputDebugLine(buffer);
}

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = std::move(sink);
}
