// Long runs of plugging and pulling out a controller through the hidraw
// backend, with the dialog's handling of each event: nothing may be left
// open behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "platform/linux/hidraw_backend.h"
#include "protocol/device_version.h"
#include "sim/sim_presets.h"
#include "support/recording_view.h"
#include "umockdev_controller.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the listing's own
}

// umockdev closes its end of a connection from its own thread, a moment
// after the program closed its end.
int SettledDescriptors(int expected) {
  int now = OpenDescriptors();
  for (int i = 0; i < 200 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = OpenDescriptors();
  }
  return now;
}

TEST(LinuxSoak, ArrivalAndRemovalCyclesLeaveNoDescriptorsOpen) {
  constexpr int kCycles = 200;
  ResetDeviceState();
  ResetDeviceVersion();
  ProtocolTiming timing;
  timing.readTimeoutMs = 50;
  SetProtocolTiming(timing);
  SetDebugOutputSink([](const std::string&) {});

  HidrawTestbed bed;
  UiCallQueue queue;
  RecordingView view(queue);
  LinuxHidBackend backend;
  CUpdateDlg dlg(backend, view);
  dlg.SetThreadEndedHook([&] { queue.Wake(); });
  dlg.OnInitDialog();
  queue.PumpUntil([&] { return dlg.RunningThreads() == 0; });

  // As the front ends' event loops do; false when done() never held.
  auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i) {
      dlg.m_Hid.DispatchDeviceEvents();
      queue.PumpUntil([&] { return dlg.RunningThreads() == 0; });
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return done();
  };
  auto identified = [&] { return view.ButtonEnabled() && view.Title() != "Korvex Update v2.16"; };
  auto cycle = [&](int index) {
    EmulatedHidraw& node = AddController(bed, MakeSimulatedController(kProductReportsVersion));
    const bool arrived = pump(identified);
    bed.Release(node);
    const bool removed = pump([&] { return !view.ButtonEnabled(); });
    view.ClearEvents();
    EXPECT_TRUE(arrived && removed) << "cycle " << index;
    return arrived && removed;
  };

  // The first cycle opens what stays open for good (the monitor's socket).
  ASSERT_TRUE(cycle(0));
  const int start = SettledDescriptors(OpenDescriptors());
  for (int i = 1; i <= kCycles; ++i) {
    if (!cycle(i)) break;
  }
  const int end = SettledDescriptors(start);
  std::printf("%d arrival/removal cycles: descriptors %d -> %d\n", kCycles, start, end);
  // A leak shows as more at the end. Fewer is the first cycle's connection,
  // which umockdev's thread had not yet closed when the start was counted.
  EXPECT_LE(end, start);

  SetDebugOutputSink({});
  SetProtocolTiming(ProtocolTiming{});
}

}  // namespace
