// Which other processes have a file open, from /proc, as far as this user
// may look (another user's processes stay hidden without root).
#pragma once

#include <string>
#include <vector>

struct OtherHolder {
  int pid = 0;
  std::string name;  // the process's command name
};

// procRoot is "/proc" but for tests.
std::vector<OtherHolder> FindOtherHolders(const std::string& path,
                                          const std::string& procRoot = "/proc");
