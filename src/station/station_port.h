// A place on the bench where controllers are plugged in, one after
// another, and what the station knows of it now.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "station/attempt_record.h"

struct StationPort {
  enum class State {
    Empty,     // nothing plugged in
    Waiting,   // a controller waits for a free slot
    Updating,  // its update runs
    Ended,     // its result is known; the controller is still plugged in
  };

  std::string port;  // the USB port, or the device's path when none is told
  // The controller plugged in now is known by all three: Linux gives one
  // swapped in quickly the node its forerunner had.
  std::string devicePath;
  std::string serial;
  std::string instance;  // the system's name for this plugging in, where it has one
  uint16_t productId = 0;
  State state = State::Empty;
  std::string phase;  // "comparing", "writing", "verifying", "finishing" once told
  int percent = 0;
  bool stopping = false;  // asked to end before its update did
  uint64_t arrival = 0;   // the order controllers came in, for the queue

  // The last attempt on this port, kept after the controller is pulled out.
  std::optional<AttemptResult> lastResult;
  std::string lastFailure;
  std::chrono::system_clock::time_point lastTime;
  std::string versionBefore;
  std::string versionAfter;
};

// The words for a state, in the user's language.
std::string PortStateText(const StationPort& port);
// "SUCCESS", "FAILED", ...; and an update's phase ("writing").
std::string AttemptResultText(AttemptResult result);
std::string PhaseText(const std::string& phase);
// Why a controller is refused that reports the serial number of another
// one plugged in at place ("duplicate identity: ..."), the serial shown
// inert.
std::string DuplicateIdentityText(const std::string& place, const std::string& serial);

struct StationTotals {
  int succeeded = 0;
  int failed = 0;
  int alreadyCurrent = 0;
  int refused = 0;
  int stopped = 0;
  int unrecorded = 0;  // attempts ended whose record could not be written
  double perHour = 0;  // success and already current, since the first start
  // Whether perHour is worth showing: a minute since the first start, or
  // ten results.
  bool perHourMeaningful = false;
};
