// A child's output, taken line by line as it comes.
#pragma once

#include <string>
#include <vector>

// Takes the complete lines out of *buffer, without the CR that a child on
// Windows puts before each line end; at the stream's end, the rest too.
std::vector<std::string> TakeLines(std::string* buffer, bool atEnd);
