// Turns a controller that discovery saw but could not open into a message
// that says what to do about it. The front ends print it.
#pragma once

#include <string>
#include <vector>

#include "device/hid.h"

// One message for one device, naming the node, the ids and the fix.
std::string DescribeAccessProblem(const InaccessibleDevice& device);

// One message per device, each on its own line; empty when none.
inline std::string DescribeAccessProblems(const std::vector<InaccessibleDevice>& devices) {
  std::string text;
  for (const InaccessibleDevice& device : devices) {
    if (!text.empty()) text += '\n';
    text += DescribeAccessProblem(device);
  }
  return text;
}
