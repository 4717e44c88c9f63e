// What the user is told where an update would otherwise end without a
// word: the dialog shows these in a message box, the command line prints
// them. In the user's language, from the catalogue.
#pragma once

#include <string>

#include "update/firmware_header.h"
#include "update/update_exit.h"

// No controller of either family is connected.
std::string NoControllerMessage();

// Controllers were found, count of them, but none could be opened (the
// reasons were said before).
std::string ControllersNotOpenedMessage(size_t count);

// The chosen file could not be opened; reason says why. shownPath is the
// file's name as it may be shown: InertText for a terminal or a window,
// as it is for JSON, whose escaping keeps it safe.
std::string ImageNotOpenedMessage(const std::string& shownPath, const std::string& reason);
// The catalog's image in the cache changed between its check and the
// update's reading of it.
std::string CatalogCopyChangedMessage(const std::string& shownPath);

// The confirmation got no answer: standard input ended (a pipe, a file,
// /dev/null), so nobody could be asked.
std::string UnansweredMessage();

// The explanation of a run of the engine that ended without a message of
// its own; empty where it said something already, or where the user ended
// it (a cancelled confirmation); for an update read back whole whose
// controller was lost before it was finished, that it is not finished.
std::string QuietEndMessage(UpdateExit exit, const FirmwareHeaders& headers);

// In place of the unfinished explanation above when the controller stayed
// but did not confirm the information record or the finish command.
std::string UnconfirmedEndMessage();

// After "Updated failed!": what state the controller is left in and what to
// do next; changedController says whether the run erased or wrote anything.
// Empty for ends that are not such a failure. After an unfinished update:
// that it was read back whole, and to run it again.
std::string AfterFailureMessage(UpdateExit exit, bool changedController);

// Whether text is one of the pieces of advice above: what to do next, not
// why the update ended.
bool IsAfterFailureAdvice(const std::string& text);

// When the controller reported its version and the image's version for
// this layout is older: "V1.4 is older than the controller's v1.9".
// Empty otherwise (newer, the same, or no version reported).
std::string OlderFirmwareMessage(const FirmwareHeaders& headers, bool singleVersion);
