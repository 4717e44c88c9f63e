// Whether a front end shows the diagnostic lines (device paths, failed
// reads). They are for whoever debugs the program, so a plain run keeps
// them out of the user's terminal; --verbose or KORVEX_DEBUG=1 brings
// them back.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "device/debug_output.h"

inline bool DiagnosticsWanted(bool verbose) {
  if (verbose) return true;
  const char* debug = std::getenv("KORVEX_DEBUG");
  return debug != nullptr && std::strcmp(debug, "1") == 0;
}

// Call once at start-up, before any thread that might write one.
inline void ChooseDiagnostics(bool verbose) {
  if (!DiagnosticsWanted(verbose)) SetDebugOutputSink([](const std::string&) {});
}
