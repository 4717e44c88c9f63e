/*
 * Asks the system for its name and the host's, with fixed texts to fall back on.
 */
#include "device/system_name.h"

#include <sys/utsname.h>
#include <unistd.h>

std::string HostSystemName() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

std::string HostMachineName() {
  char name[256] = {};
  // The spared last byte stays zero, so a truncated name is still terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}
