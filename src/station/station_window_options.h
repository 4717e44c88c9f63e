// The command line of korvex-update-station, the station's window (Qt and
// Win32 alike).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct StationOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::string image;  // empty: chosen in the window
  std::optional<uint16_t> simulate;
  uint32_t simulatedControllers = 1;
  uint32_t simulatedReplyMs = 0;
  uint32_t simulatePlugEveryMs = 0;
  std::string recordFile;  // empty: one file per day in the user's folder
  uint32_t maxParallel = 16;
  // An update that shows no sign of progress for this long is ended.
  uint32_t stallSeconds = 60;
  bool yes = false;  // the versions are confirmed without asking
  // As korvex-update-cli station's: write an unsigned image without
  // asking, refuse every image not signed by a trusted key, write an image
  // older than a controller's firmware where keys are installed.
  bool allowUnsigned = false;
  bool requireSignature = false;
  bool allowOlder = false;
  // Hidden: for the start-up measurement and the screenshot script.
  bool exitAfterFirstPaint = false;
  // The Qt window's own pictures: PREFIX-idle.png, -updating.png,
  // -results.png, then quit (the Win32 window's are its driver's).
  std::string grabPrefix;
};

// Parses argv without the program name; with toolkitOptions (the Qt
// window), options with a single dash are the toolkit's (-platform) and are
// left to it with a value after them. nullopt with *error.
std::optional<StationOptions> ParseStationOptions(const std::vector<std::string>& args,
                                                  std::string* error, bool toolkitOptions = true);

std::string StationUsage();
