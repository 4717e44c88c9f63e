#include "station/station_child.h"

#include <cstdio>

#include "station/controller_files.h"

std::vector<std::string> StationChildArguments(const StationChildSetup& setup,
                                               const StationPort& port) {
  // Values joined to their options, so that none can read as an option.
  std::vector<std::string> args = {setup.cli,
                                   "--json",
                                   "--yes",
                                   "--device=" + port.devicePath,
                                   "--log=" + ControllerLogFile(port.port),
                                   "--expect-sha256=" + setup.sha256};
  for (const StationConfirmation& c : setup.confirmations) {
    args.push_back("--expect-confirmation=" + c.text);
  }
  if (setup.simulate) {
    char product[32];
    std::snprintf(product, sizeof product, "--simulate=%04x", *setup.simulate);
    args.push_back(product);
    args.push_back("--simulate-controllers=" + std::to_string(setup.simulatedControllers));
    args.push_back("--simulate-reply-ms=" + std::to_string(setup.simulatedReplyMs));
    // The bench plugs a new controller in each time: none is kept.
    args.push_back("--simulate-fresh");
  }
  if (setup.verbose) args.push_back("--verbose");
  args.push_back("flash");
  args.push_back(setup.image);
  return args;
}
