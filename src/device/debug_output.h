// Diagnostic lines for developers and support: on Linux they go to stderr.
// Tests may capture them instead.
#pragma once

#include <functional>
#include <string>

void OutputDebugLine(const std::string& line);

// printf-style convenience; the formats are the program's fixed lines.
void OutputDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go; an empty function restores stderr.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);
