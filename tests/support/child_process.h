// Runs a program as a child process with the given standard input and
// collects its exit code and output, for tests of the front ends.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& environment = {});
