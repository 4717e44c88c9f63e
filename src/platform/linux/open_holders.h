// Which other processes have a file open, from /proc, as far as this user
// may look (another user's processes stay hidden without root).
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct OtherHolder {
  int pid = 0;
  std::string name;  // the process's command name, as the process set it
};

struct OtherHolders {
  std::vector<OtherHolder> found;
  bool gaveUp = false;  // the bound passed before every process was looked at
};

// How long the look may take: a process's entries can hang on a stalled
// file system, and the user waits for the update meanwhile.
constexpr std::chrono::milliseconds kHolderLookBound{3000};

// procRoot is "/proc" but for tests. The descriptors' links are read, not
// followed, so that no file system behind them is entered; the look runs
// beside the caller, which waits for it at most bound.
OtherHolders FindOtherHolders(const std::string& path, const std::string& procRoot = "/proc",
                              std::chrono::milliseconds bound = kHolderLookBound);

// "also open in steam (pid 1234)", and that the look gave up when it did;
// empty when it found none. Names are shown inert.
std::string DescribeHolders(const OtherHolders& holders);
