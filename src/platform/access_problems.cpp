#include "platform/access_hint.h"

std::string DescribeAccessProblems(const std::vector<InaccessibleDevice>& devices) {
  std::string text;
  bool denied = false;
  for (const InaccessibleDevice& device : devices) {
    if (!text.empty()) text += '\n';
    text += DescribeAccessProblem(device);
    denied = denied || device.error == HidOpenError::AccessDenied;
  }
  const std::string fix = AccessFix();
  if (denied && !fix.empty()) text += '\n' + fix;
  return text;
}
