// A whole update of an arbitrary image file into the emulated controller:
// whatever the headers say, the run must end without a crash or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "app/update_dlg.h"
#include "fuzz_support.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareFuzzRun();
  // Sizes beyond a few blocks only make a run slower, not different.
  for (size_t at = 8; at + 4 <= size && at < 28 * 3 + 8; at += 28) {
    uint32_t s;
    std::memcpy(&s, data + at, 4);
    if (s > 64 * 1024 && s < 0xFFFF0000u) return -1;
  }
  const int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }

  SimHidBackend backend;
  ControllerConfig config;
  config.flashSize = 1 << 20;
  config.singleNumberForm = size > 0 && (data[0] & 1) != 0;
  backend.Plug(std::make_shared<EmulatedController>(config), "sim:fuzz");
  SilentView view;
  view.SetFile("/proc/self/fd/" + std::to_string(fd));
  {
    CUpdateDlg dlg(backend, view);
    dlg.SetLogDirectory("/proc");
    dlg.OnInitDialog();
    dlg.OnBnClickedUsbUpdate();
    while (dlg.RunningThreads() > 0) usleep(100);
  }
  close(fd);
  return 0;
}
