// What a command line run says when no update can start.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_options.h"
#include "cli/cli_session.h"
#include "device/device_state.h"
#include "sim/sim_backend.h"
#include "sim/sim_presets.h"

namespace {

// Controllers that were found but refused are not "no controller": the
// end says they could not be opened, after each one's reason.
TEST(CliSession, TheEndSaysFoundControllersCouldNotBeOpened) {
  struct Case {
    int refused;
    const char* end;
  };
  for (const Case& c : {Case{0, "No supported controller is connected"},
                        Case{1, "A controller was found but could not be opened"},
                        Case{2, "Found 2 controllers but could not open them"}}) {
    ResetDeviceState();
    SimHidBackend backend;
    for (int i = 0; i < c.refused; ++i) {
      const std::string path = "sim:locked" + std::to_string(i);
      backend.Plug(MakeSimulatedController(kProductReportsVersion), path);
      backend.SetOpenRefused(path, HidOpenError::AccessDenied);
    }
    CliOptions options;
    CliSession session(backend, options);
    session.dlg.OnInitDialog();
    session.RunUntilIdle();
    testing::internal::CaptureStderr();
    PrintNoController(session);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.end), std::string::npos) << said;
    EXPECT_EQ(said.find("permission denied") != std::string::npos, c.refused > 0) << said;
    EXPECT_EQ(said.find("No supported controller") == std::string::npos, c.refused > 0) << said;
  }
  ResetDeviceState();
}

}  // namespace
