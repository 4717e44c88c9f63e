// Why a controller could not be opened, as Windows reports it, and what the
// user is told for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_state.h"
#include "platform/access_hint.h"
#include "platform/windows/win32_hid_backend.h"

#include <windows.h>

namespace {

struct OpenErrorCase {
  // Has the type behind DWORD, which GetLastError returns.
  unsigned long code;
  HidOpenError error;
  // A fragment the message must contain, so the rest of the wording can change without breaking
  // the test.
  const char* says;
};

// Takes each code through both steps, from Windows error to HidOpenError and from there to the
// user's text. Two codes share NotFound and therefore one message, and ERROR_GEN_FAILURE shows the
// fallback.
TEST(Win32OpenErrors, EachCauseHasItsOwnMessage) {
  const OpenErrorCase cases[] = {
      {ERROR_ACCESS_DENIED, HidOpenError::AccessDenied, "access denied"},
      {ERROR_SHARING_VIOLATION, HidOpenError::Busy, "in use by another program"},
      {ERROR_FILE_NOT_FOUND, HidOpenError::NotFound, "went away"},
      {ERROR_DEVICE_NOT_CONNECTED, HidOpenError::NotFound, "went away"},
      {ERROR_GEN_FAILURE, HidOpenError::Other, "refused to open"},
  };
  std::vector<std::string> texts;
  for (const OpenErrorCase& c : cases) {
    EXPECT_EQ(OpenErrorFromWin32(c.code), c.error) << c.code;
    const std::string text =
        DescribeAccessProblem({"\\\\?\\hid#x", kProductReportsVersion, c.error});
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The controller's id has to appear whatever the cause was.
    EXPECT_NE(text.find("2dc8:3025"), std::string::npos) << text;
  }
}

}  // namespace
