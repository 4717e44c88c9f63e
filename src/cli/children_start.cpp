/*
 * Settles what every child process of a many-controller update shares: PrepareChildren finds the
 * program and checks the image, and ConfirmedForAll asks the one question that stands for all of
 * them.
 */
#include "cli/children_start.h"

#include <iostream>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "cli/cli_session.h"
#include "device/host_system.h"
#include "update/exit_codes.h"

int PrepareChildren(const CliOptions& options, CheckedImage* image, StationChildSetup* child) {
  std::string error;
  // Looked up first, so a missing program is reported before the image is read.
  child->cli = StationChildProgram(&error);
  if (child->cli.empty()) {
    std::cerr << error << "\n";
    return kExitUpdateFailed;
  }
  if (!ReadCheckedImage(options.file, image, &error)) {
    std::cerr << error << "\n";
    return kExitImageRefused;
  }
  // Absolute, since the child may start elsewhere.
  child->image = HostAbsolutePath(options.file);
  // The hash of the image just checked, which ties the children to those bytes.
  child->sha256 = image->sha256;
  child->simulate = options.simulate;
  child->simulatedControllers = options.simulatedControllers;
  child->simulatedReplyMs = options.simulatedReplyMs;
  child->verbose = options.verbose;
  return 0;
}

bool ConfirmedForAll(const CliOptions& options, const std::string& question,
                     const std::string& request, std::ostream& answered) {
  if (options.yes) {
    if (!options.json) answered << UiText(TextKey::FleetConfirmedByYes, {question}) << "\n";
    return true;
  }
  std::cerr << question << "\n" << UiText(TextKey::FleetConfirmPrompt, {request});
  std::string reply;
  // End of input counts as no, with its own message; otherwise only the five replies below,
  // spelled exactly so, mean yes.
  const bool replied = static_cast<bool>(std::getline(std::cin, reply));
  if (!replied) std::cerr << "\n" << UnansweredMessage() << "\n";
  return replied &&
         (reply == "y" || reply == "Y" || reply == "yes" || reply == "ok" || reply == "OK");
}
