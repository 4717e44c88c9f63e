#include "station/station_child.h"

#include <cstdio>

#include "app/catalogue.h"
#include "app/texts.h"
#include "platform/child_process.h"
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
  if (!port.confirmation.empty()) {
    args.push_back("--expect-confirmation=" + port.confirmation);
  } else {
    for (const StationConfirmation& c : setup.confirmations) {
      args.push_back("--expect-confirmation=" + c.text);
    }
  }
  if (setup.simulate) {
    char product[32];
    std::snprintf(product, sizeof product, "--simulate=%04x", *setup.simulate);
    args.push_back(product);
    args.push_back("--simulate-controllers=" + std::to_string(setup.simulatedControllers));
    args.push_back("--simulate-reply-ms=" + std::to_string(setup.simulatedReplyMs));
    if (setup.simulateFresh) args.push_back("--simulate-fresh");
  }
  if (setup.verbose) args.push_back("--verbose");
  // The child's lines are shown in the station's language.
  if (const std::string lang = ChosenUiLanguageCode(); !lang.empty())
    args.push_back("--lang=" + lang);
  if (!setup.trace.empty())
    args.push_back("--trace=" + PerDeviceFile(setup.trace, port.devicePath));
  if (setup.allowUnsigned) args.push_back("--allow-unsigned");
  if (setup.requireSignature) args.push_back("--require-signature");
  if (setup.refuseOlder) args.push_back("--refuse-older");
  for (const uint16_t id : setup.products) {
    char product[40];
    std::snprintf(product, sizeof product, "--expect-product=%04x", id);
    args.push_back(product);
  }
  args.push_back("flash");
  args.push_back(setup.image);
  return args;
}

std::string StationChildProgram(std::string* error) {
  *error = HostChildrenUnsupported();
  if (!error->empty()) return {};
  const std::string self = HostOwnExecutable();
  if (self.empty()) {
    *error = UiText(TextKey::StationNoOwnFile);
  }
  return self;
}
