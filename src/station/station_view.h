// What the station shows, as its windows and the terminal see it. Calls
// come from the station's own thread; a window hands them to its own.
#pragma once

#include <string>

#include "station/attempt_record.h"
#include "station/station_port.h"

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
};
