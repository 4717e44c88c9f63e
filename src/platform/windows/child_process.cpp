// Child processes on Windows: not there yet, so flash --all says so
// instead of starting anything.
#include "platform/child_process.h"

std::string HostChildrenUnsupported() {
  return "updating several controllers at once is not supported on Windows yet; "
         "update them one at a time with --device";
}

std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>&,
                                                 std::string* error) {
  *error = HostChildrenUnsupported();
  return nullptr;
}

std::string HostOwnExecutable() {
  return {};
}

HostWaitable HostCatchInterrupts() {
  return kNoWaitable;
}
