// The user's locale for a program on a terminal.
#pragma once

#include <string>

// Sets the process's locale from the environment (so that the C library's
// texts, strerror's among them, follow the user) and returns the codeset
// the terminal is taken to show: the locale's own; or, when the locale the
// environment names is not installed, the codeset its name gives ("UTF-8"
// of "zh_CN.UTF-8"), empty when it gives none.
std::string AdoptUserLocale();
