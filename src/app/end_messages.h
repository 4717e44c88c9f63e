// What the user is told where an update would otherwise end without a
// word: the dialog shows these in a message box, the command line prints
// them. In the user's language (IsChineseUi).
#pragma once

#include <string>

#include "update/firmware_header.h"
#include "update/update_exit.h"

// No controller of either family is connected.
std::string NoControllerMessage();

// The chosen file could not be opened; reason says why.
std::string ImageNotOpenedMessage(const std::string& path, const std::string& reason);

// The explanation of a run of the engine that ended without a message of
// its own; empty where it said something already, or where the user ended
// it (a cancelled confirmation).
std::string QuietEndMessage(UpdateExit exit, const FirmwareHeaders& headers);

// After "Updated failed!": what state the controller is left in and what to
// do next; changedController says whether the run erased or wrote anything.
// Empty for ends that are not such a failure.
std::string AfterFailureMessage(UpdateExit exit, bool changedController);

// Whether text is one of the messages AfterFailureMessage gives: advice for
// the user, where the failure's own text names the failure.
bool IsAfterFailureMessage(const std::string& text);
