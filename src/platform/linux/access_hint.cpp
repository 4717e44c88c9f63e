#include "platform/access_hint.h"

#include <cstdio>

#include "device/device_state.h"

namespace {

constexpr const char* kRuleName = "70-korvex-update.rules";

std::string DeviceName(const InaccessibleDevice& device) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(kVendorId),
                static_cast<unsigned>(device.productId));
  return "Korvex controller " + std::string(ids);
}

}  // namespace

std::string DescribeAccessProblem(const InaccessibleDevice& device) {
  const std::string head = "Cannot open " + device.path + " (" + DeviceName(device) + "): ";
  switch (device.error) {
    case HidOpenError::AccessDenied:
      return head + "permission denied. Install the udev rule: sudo cp res/" + kRuleName +
             " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger, then "
             "replug the controller.";
    case HidOpenError::NotFound:
      return head +
             "the device node went away while it was being opened. Replug the controller and try "
             "again.";
    case HidOpenError::Other:
    case HidOpenError::None:
      break;
  }
  return head +
         "the device refused to open. Close other programs that may hold the controller, replug "
         "it and try again.";
}
