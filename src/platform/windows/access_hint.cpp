#include "platform/access_hint.h"

#include <cstdio>

#include "device/device_state.h"

std::string DescribeAccessProblem(const InaccessibleDevice& device) {
  // Windows needs no driver and no administrator right for a HID device;
  // what stops an open is another program holding it, or the device
  // leaving.
  const std::string head = "Cannot open " + device.path + " (" + AccessDeviceName(device) + "): ";
  switch (device.error) {
    case HidOpenError::AccessDenied:
      return head +
             "access denied: another program has opened the controller for itself, or a policy "
             "of this computer blocks it. Close other programs that may use it (game launchers, "
             "controller tools), replug it and try again.";
    case HidOpenError::Busy:
      return head +
             "the controller is in use by another program (sharing violation). Close other "
             "programs that may use it (game launchers, controller tools) and try again.";
    case HidOpenError::NotFound:
      return head +
             "the device went away while it was being opened. Replug the controller and "
             "try again.";
    case HidOpenError::Other:
    case HidOpenError::None:
      break;
  }
  return head + "the device refused to open. Replug the controller and try again.";
}

// Windows does not tell which programs hold a HID device open.
std::string DescribeOtherHolders(const std::string&) {
  return {};
}

// Nothing to install: Windows gives the user at the desk HID devices.
std::string AccessFix() {
  return {};
}

// Administrator rights change nothing for a HID device here.
std::string ElevatedRunHint() {
  return {};
}
