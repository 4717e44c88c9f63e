// Exit status of korvex-update-cli. Scripts rely on these values.
#pragma once

enum ExitCode : int {
  kExitOk = 0,            // the command did its job; for flash: "Updated successful!"
  kExitUpdateFailed = 1,  // the update ran and failed
  kExitUsage = 2,         // bad command line
  kExitNoController = 3,  // no usable controller connected
  kExitImageRefused = 4,  // the image cannot be opened or does not match
  kExitCancelled = 5,     // the user did not confirm
  // check: the catalog has a newer image for the controller, or the
  // controller does not say what it holds; update: one was not written.
  kExitNewerAvailable = 10,
  kExitCatalogUnusable = 11,  // the catalog could not be fetched or was refused
  // Ctrl-C, SIGTERM or SIGHUP ended the update between two requests; 128 +
  // SIGINT, as shells report a program that Ctrl-C ended.
  kExitInterrupted = 130,
};
