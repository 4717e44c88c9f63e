// Diagnostic lines for developers and support: stderr on Linux, the
// debugger's channel on Windows. Tests may capture them instead.
#pragma once

#include <functional>
#include <string>

void OutputDebugLine(const std::string& line);

// printf-style convenience; the formats are the program's fixed lines.
void OutputDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go; an empty function restores the system's.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);
