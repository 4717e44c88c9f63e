// The command line of one controller's update under a station: the CLI's
// flash of exactly the image the user confirmed, in JSON, on that one
// controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/station_image.h"
#include "station/station_port.h"

struct StationChildSetup {
  std::string cli;    // korvex-update-cli's own file
  std::string image;  // absolute, since the child may start elsewhere
  std::string sha256;
  std::vector<StationConfirmation> confirmations;
  // The emulated bench the children must see as this station does.
  std::optional<uint16_t> simulate;
  uint32_t simulatedControllers = 1;
  uint32_t simulatedReplyMs = 0;
  bool verbose = false;
  // What the user agreed to once for every controller: each child checks
  // the signature again, and with refuseOlder refuses an image older than
  // its controller's firmware.
  bool allowUnsigned = false;
  bool requireSignature = false;
  bool refuseOlder = false;
};

std::vector<std::string> StationChildArguments(const StationChildSetup& setup,
                                               const StationPort& port);
