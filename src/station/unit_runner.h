// Runs one update per controller, each apart from the others (a child
// process on the bench; something scripted in tests).
#pragma once

#include <string>

#include "station/station_port.h"

class UnitRunner {
 public:
  virtual ~UnitRunner() = default;
  // Starts the update of port's controller; false with *why when it cannot.
  virtual bool Start(const StationPort& port, std::string* why) = 0;
  // Asks the update to end, as Ctrl-C would; then ends it at once.
  virtual void AskToEnd(const std::string& port) = 0;
  virtual void ForceEnd(const std::string& port) = 0;
};

// Where the records go.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Appends the record and makes sure it is on the disk; false with
  // *error when it could not be.
  virtual bool Append(const AttemptRecord& record, std::string* error) = 0;
};
