/*
 * Joins the messages for single devices into one text, with line breaks between them and none at
 * the end.
 */
#include "platform/access_hint.h"

#include <cstdio>

#include "device/device_state.h"

std::string AccessDeviceName(const InaccessibleDevice& device) {
  char ids[16];
  // InaccessibleDevice carries no vendor id, so the constant stands in for it.
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(kVendorId),
                static_cast<unsigned>(device.productId));
  return "Korvex controller " + std::string(ids);
}

std::string DescribeAccessProblems(const std::vector<InaccessibleDevice>& devices) {
  std::string text;
  bool denied = false;
  for (const InaccessibleDevice& device : devices) {
    if (!text.empty()) text += '\n';
    text += DescribeAccessProblem(device);
    denied = denied || device.error == HidOpenError::AccessDenied;
  }
  const std::string fix = AccessFix();
  // A list with only busy devices gets no fix, and an empty list gives empty text.
  if (denied && !fix.empty()) text += '\n' + fix;
  return text;
}
