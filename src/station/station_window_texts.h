// What the station's windows say, in the user's language, from the
// catalogue: the Qt window and the Win32 one say the same. Texts with %1,
// %2 take their values through FillIn.
#pragma once

#include <string>
#include <vector>

#include "app/catalogue.h"  // FillIn
#include "station/station_image.h"
#include "station/station_port.h"

enum class StationText {
  Title,
  ChooseImage,
  ChooseImageName,  // the button's accessible name, and the chooser's title
  Start,
  StartName,
  Stop,
  StopName,
  EndUpdates,
  MessageName,
  FileFilter,  // "Firmware image (*.dat)"
  NoImage,
  Records,  // "Records: %1"
  Idle,
  ImageChecked,
  CliMissing,  // %1: the folder looked in
  Cancelled,
  CannotWriteRecords,  // %1: why
  LeftAlone,           // %1: what was passed over, %2: where the records go
  PlugIn,
  Stopping,
  EndQuestion,  // %1: how many run
  Ending,
  CloseQuestion,  // %1: how many run
  Closing,
  Stopped,
  Halted,  // %1: why
  Port,    // "Port %1"
  PullOut,
  Last,         // "Last: %1"
  TileBarName,  // %1: the port
  TilesName,    // the tiles' area, for a screen reader
};

std::string StationWindowText(StationText text);

// "sample.dat — firmware V1.6 / firmware V2.1": the image as the window's top says it.
std::string StationImageText(const std::string& path,
                             const std::vector<StationConfirmation>& confirmations);

// "Succeeded 3   Failed 1   Already current 0", refused and stopped when any.
std::string StationTotalsText(const StationTotals& totals);
// "12.5 per hour", with a point whatever the locale; "— per hour" until the
// figure means something. The terminal and both windows show this.
std::string StationRateText(const StationTotals& totals);
