#include "device/system_name.h"

#include <sys/utsname.h>

std::string HostSystemName() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}
