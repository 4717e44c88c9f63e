// The CLI's standard output and error when the reader goes away: a closed
// pipe (`| head`) loses output, never the update under way.
#pragma once

#include <string_view>

// Writes text to standard output and flushes it. Once a write has failed,
// the rest of standard output is dropped; stderr says so once.
void WriteStdout(std::string_view text);
