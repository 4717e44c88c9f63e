// What the station shows, as its windows and the terminal see it. Calls
// come from the station's own thread; a window hands them to its own.
#pragma once

#include <map>
#include <string>

#include "station/attempt_record.h"
#include "station/station_port.h"

// A line of an update's output, read once: its fields as the update wrote
// them (none: not an event of the update).
struct UnitEventLine {
  const std::string& line;
  const std::map<std::string, std::string>& fields;
  std::string Field(const char* name) const;
};

class StationView {
 public:
  virtual ~StationView() = default;
  // A port's state, phase, progress or last result changed.
  virtual void PortChanged(const StationPort& port) = 0;
  virtual void TotalsChanged(const StationTotals& totals) = 0;
  // A line of the station's own (port null) or of one update.
  virtual void Line(const StationPort* port, const std::string& text) = 0;
  // An attempt ended and its record was written (or could not be).
  virtual void Recorded(const AttemptRecord& record) = 0;
  // An update's output line, after the station has taken what it tells
  // into port. By default the advice after a failure and what is no event
  // of the update are shown as lines; the rest changes the port.
  virtual void UnitEvent(const StationPort& port, const UnitEventLine& event);
  // An attempt ended; port.lastEnd says how.
  virtual void AttemptEnded(const StationPort&) {}
};
