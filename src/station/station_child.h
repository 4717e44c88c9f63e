// The command line of one controller's update under a station or flash
// --all: the CLI's flash of exactly the image the user confirmed, in JSON,
// on that one controller.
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
  // A station's bench plugs a new controller in each time: none is kept.
  bool simulateFresh = true;
  bool verbose = false;
  std::string trace;  // each child's trace is named after its controller
  // What the user agreed to once for every controller: each child checks
  // the signature again, and with refuseOlder refuses an image older than
  // its controller's firmware.
  bool allowUnsigned = false;
  bool requireSignature = false;
  bool refuseOlder = false;
  // The products the image may be written into; empty: any.
  std::vector<uint16_t> products;
};

// The version planned for the port's controller where there is one, else
// every version the user confirmed.
std::vector<std::string> StationChildArguments(const StationChildSetup& setup,
                                               const StationPort& port);

// The program each controller's child runs (this one); empty, with
// *error a whole sentence, where no child can be started.
std::string StationChildProgram(std::string* error);
