// What the page says when the browser's HID service lets it down: the
// chooser rejected, or a controller that could not be opened. All of the
// page's texts about reaching a controller are here, from the catalogue.
#pragma once

#include <string>

enum class WebHidProblem {
  NotChosen,     // nothing was chosen, or the controller is gone
  NotAllowed,    // the browser or the user refused the permission
  Blocked,       // HID is not allowed on this page at all
  OpenFailed,    // found, but the browser could not open it
  Busy,          // found, but being opened or closed elsewhere on the page
  InAnotherTab,  // another tab with this page holds it; this one waits
  Other,
};

// The problem a rejection of the chooser stands for, by its DOMException
// name ("NotAllowedError", ...).
WebHidProblem WebHidProblemFromName(const std::string& name);

// The message for problem in the page's language; errorName (shown for
// Other) is the DOMException's name. On a Linux host the refusals also
// say how to install the udev rule, the fix there.
std::string WebHidProblemMessage(WebHidProblem problem, bool linuxHost,
                                 const std::string& errorName);
