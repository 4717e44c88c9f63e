// What flash --all shows of its controllers: on a terminal one line per
// controller, redrawn in place; otherwise one line (or JSON object) per
// event, tagged with the controller; a summary table at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct FleetUnit {
  std::string path;
  std::string product;  // "Korvex controller 2dc8:3025"
  std::string logFile;
  // What this controller's update confirms ("firmware V1.6"), or why it
  // gets nothing; exactly one of them is set once the batch is planned.
  std::string confirmation;
  std::string refusal;
  // Why the batch ended it before it ended by itself: stopped by the
  // user, or no sign of life. Empty otherwise.
  std::string endedBy;
  int percent = 0;
  std::string state = "starting";  // what the line shows after the percent
  std::string phase;               // the update's phase, in words, once told
  std::string result;              // the end, in words, once known
  int code = -1;                   // what its end counts as, once it ended (AttemptEnd::code)
  bool ended = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point finished;
};

// Where the rows redrawn in place go. Each row is fitted to one line of
// the terminal (a row that wrapped would garble every redraw after it).
struct FleetScreen {
  std::FILE* stream = nullptr;  // null: no rows redrawn (not a terminal, or --json)
  int columns = 0;              // the terminal's width; 0: asked at each redraw
};

class FleetView {
 public:
  // Rows redrawn on stderr when it is a terminal and the run is not --json.
  FleetView(const std::vector<FleetUnit>& units, bool json);
  FleetView(const std::vector<FleetUnit>& units, bool json, FleetScreen screen);

  // The block of lines, drawn the first time and redrawn after.
  void Draw();
  // A child's event, as the JSON object it wrote.
  void Event(const FleetUnit& unit, const std::string& jsonLine);
  // A line of the program's own, or a child's stderr line (unit null: of
  // the whole run).
  void Line(const FleetUnit* unit, const std::string& text);
  void Summary(int code, bool interrupted);
  bool IsJson() const { return m_json; }

 private:
  std::string UnitLine(const FleetUnit& unit) const;
  void ClearBlock();

  const std::vector<FleetUnit>& m_units;
  const bool m_json;
  const FleetScreen m_screen;
  const bool m_redraw;
  int m_drawnLines = 0;
};

// Seconds from the unit's start to its end (or to now).
double UnitSeconds(const FleetUnit& unit);
