// What a port's tile says, for every window: the port, the large state
// word, the line under it, the versions, and one line of all of it for a
// screen reader. Colour backs the word and an icon up; the look says
// which of them a window draws.
#pragma once

#include <string>

#include "station/station_port.h"

enum class TileLook { Empty, Waiting, Updating, Good, Bad, Stopped };

struct StationTileTexts {
  std::string port;      // "Port 1-2"
  std::string word;      // "UPDATING", "SUCCESS", "FAILED", ...
  std::string detail;    // the phase, or when the result came and why; may hold a line break
  std::string versions;  // "V1.5 → V1.6"; empty before anything is known
  std::string summary;   // all of it on one line
  TileLook look = TileLook::Empty;
  bool bar = false;  // the update's bar is shown
  int percent = 0;
  // Changes once per phase and once per result while the tile shows it,
  // never with the percent: what is announced to a screen reader.
  std::string spoken;
};

// resultTime: when the last result came, as the window shows times ("14:03:27").
StationTileTexts TileTextsOf(const StationPort& port, const std::string& resultTime);
