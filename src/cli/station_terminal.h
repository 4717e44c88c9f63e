// What `station` shows: on a terminal one row per port redrawn in place
// with the totals under them; plain lines otherwise; JSON objects with
// --json.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "station/station.h"

class StationTerminal : public StationView {
 public:
  StationTerminal(const Station& station, bool json, std::FILE* screen);

  void PortChanged(const StationPort& port) override;
  void TotalsChanged(const StationTotals& totals) override;
  void Line(const StationPort* port, const std::string& text) override;
  void Recorded(const AttemptRecord& record) override;
  // The last rows and the totals; records ends the JSON stream.
  void Summary(const std::string& recordPath);

 private:
  void Draw();
  void ClearBlock();
  std::string Row(const StationPort& port) const;
  std::string TotalsText() const;

  const Station& m_station;
  const bool m_json;
  std::FILE* const m_screen;  // null: plain lines (not a terminal, or --json)
  int m_drawnLines = 0;
  std::chrono::steady_clock::time_point m_lastDraw;
  // What each port last showed as a plain line, so that progress alone
  // prints nothing.
  std::vector<std::pair<std::string, std::string>> m_plainShown;
};
