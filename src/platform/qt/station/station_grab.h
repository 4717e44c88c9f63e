// For the screenshot script: the window idle, with three updates under
// way, and with a mix of results, each saved as PREFIX-idle.png,
// PREFIX-updating.png and PREFIX-results.png; then the station is stopped
// and the window closed. The run must be given --yes and an image.
#pragma once

#include <QString>

#include "station/station_window_options.h"

class StationWindow;

class StationGrab {
 public:
  StationGrab(StationWindow& window, const std::string& prefix);
  int ExitCode() const { return m_failed ? 1 : 0; }

 private:
  void Changed();
  void Save(const char* name);

  StationWindow& m_window;
  QString m_prefix;
  int m_taken = 0;  // 1 idle, 2 updating, 3 results
  bool m_failed = false;
};
