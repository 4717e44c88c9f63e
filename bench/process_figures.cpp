/*
 * Counts the entries of a process's fd and task folders under /proc and takes its resident memory
 * from the VmRSS line of its status file.
 */
#include "process_figures.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

int CountEntries(const std::string& folder) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ProcessFigures ReadProcessFigures(int pid) {
  const std::string proc = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
  ProcessFigures figures;
  // The iterator's own descriptor is among those listed when it is ours.
  figures.descriptors = CountEntries(proc + "/fd") - (pid == 0 ? 1 : 0);
  figures.threads = CountEntries(proc + "/task");
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    // stol skips the blanks after the label and stops before the unit, so a line ending in 1234 kB
    // gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) figures.residentKiB = std::stol(line.substr(6));
  }
  return figures;
}
