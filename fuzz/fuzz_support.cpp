#include "fuzz_support.h"

#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "protocol/device_version.h"
#include "update/update_log.h"

void PrepareFuzzRun() {
  static const bool once = [] {
    ProtocolTiming timing;
    timing.readTimeoutMs = 0;
    SetProtocolTiming(timing);
    SetProtocolSleepHook([](uint32_t) {});
    SetDebugOutputSink([](const std::string&) {});
    return true;
  }();
  (void)once;
  ResetDeviceState();
  ResetDeviceVersion();
  g_fileImage.Close();
  g_fileLog.Close();
}
