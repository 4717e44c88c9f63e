// <windows.h> before the core's headers: the codes the core passes on have
// names of their own, so the Win32 macros can neither change nor break
// them, and each stands for the value Windows gives the same thing.
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include <gtest/gtest.h>

#include "app/dialog_view.h"
#include "device/hid.h"
#include "update/flash_window.h"

TEST(WindowsFirst, CoreCodesHaveTheWin32Values) {
  EXPECT_EQ(kReadArrived, WAIT_OBJECT_0);
  EXPECT_EQ(kReadNotOpen, WAIT_ABANDONED);
  EXPECT_EQ(kReadTimedOut, WAIT_TIMEOUT);
  EXPECT_EQ(kReadFailed, WAIT_FAILED);
  EXPECT_EQ(kDeviceNodesChanged, static_cast<uint32_t>(DBT_DEVNODES_CHANGED));
  EXPECT_EQ(kDeviceArrived, static_cast<uint32_t>(DBT_DEVICEARRIVAL));
  EXPECT_EQ(kDeviceRemoved, static_cast<uint32_t>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_EQ(kBoxOkCancel | kBoxWarning | kBoxCancelDefault,
            static_cast<unsigned>(MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2));
  EXPECT_EQ(kAnswerOk, IDOK);
  EXPECT_EQ(kAnswerCancel, IDCANCEL);
}
