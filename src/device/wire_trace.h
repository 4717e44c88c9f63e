// A record of everything that crossed the wire, as JSON Lines: a first
// line naming the program, the system and the controller, then one line
// per report sent or received and per device event, each written through
// to the file at once so that a crash leaves a readable trace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/hid_backend.h"

class WireTrace {
 public:
  // Creates path with the update log's care (nothing planted under the
  // name is followed or emptied). Null, with the reason in *error, when
  // it cannot. A file that is neither empty nor an earlier trace is never
  // emptied: Create refuses it with WriteOverRefusal().
  static std::unique_ptr<WireTrace> Create(const std::string& path, std::string* error);
  // Whether Create would refuse path for what it holds.
  static bool HoldsOtherThanATrace(const std::string& path);
  static std::string WriteOverRefusal();

  explicit WireTrace(std::unique_ptr<HostFile> file);

  // A connection to device was opened: the first line names it, and a
  // later connection to another device gets a line of its own.
  void Opened(const HidDeviceInfo& device);
  // The 64 payload bytes of a report (the output report's id left out).
  void Sent(const uint8_t* payload, size_t length);
  void Received(const uint8_t* payload, size_t length);
  // A report the device did not take: it never crossed the wire, so it is
  // a "write-error" event that carries the payload, not a report sent.
  void FailedWrite(const uint8_t* payload, size_t length);
  // "arrival", "removal", "timeout", "read-error", "write-error", with a
  // detail field when given.
  void Event(const char* kind, const std::string& detailKey = {}, int64_t detail = 0);

  // The file stopped taking lines (a full disk); the trace ends there and
  // the update goes on.
  bool Broken() const;
  // Why it stopped ("No space left on device"); empty while it goes on.
  std::string BrokenReason() const;

 private:
  void WriteLine(const std::string& body);
  void WriteHeaderLocked(const HidDeviceInfo* device);

  mutable std::mutex m_mutex;
  std::unique_ptr<HostFile> m_file;
  const std::chrono::steady_clock::time_point m_start;
  bool m_headerWritten = false;
  std::string m_lastPath;
  bool m_broken = false;
  std::string m_brokenReason;
};
