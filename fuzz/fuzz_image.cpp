// A whole update of an arbitrary image file into the emulated controller:
// whatever the headers say, the run must end without a crash or a hang,
// an image refused must leave the flash untouched, and a success must
// have finished the update on the controller.
//
// Byte 21 of the first header, which the program never reads, sets up the
// controller: bit 0 the one-number version reply (third-section layout),
// bits 1-2 the reserved size it reports.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "protocol/frames.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"

namespace {

constexpr size_t kKnobOffset = 21;
constexpr uint32_t kReservedSizes[4] = {0, 100, 4096, 0x8000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareFuzzRun();
  // Sizes beyond a few blocks only make a run slower, not different; the
  // sizes next to 2^32 stay, for the sums that wrap.
  uint64_t header = 0;
  for (int h = 0; h < 3 && header + 12 <= size; ++h) {
    uint32_t s;
    std::memcpy(&s, data + header + 8, 4);
    if (s > 64 * 1024 && s < 0xFFFF0000u) return -1;
    header += 28 + uint64_t{s};
  }
  const uint8_t knob = size > kKnobOffset ? data[kKnobOffset] : 0;
  ControllerConfig config;
  config.flashSize = 1 << 20;
  config.singleNumberForm = (knob & 1) != 0;
  config.reservedSize = kReservedSizes[(knob >> 1) & 3];
  auto controller = std::make_shared<EmulatedController>(config);

  const MemoryFile image(data, size);
  SimHidBackend backend;
  backend.Plug(controller, "sim:fuzz");
  const UpdateExit exit = RunUpdate(backend, image.Path());

  RequireNothingWrittenIfRefused(exit, *controller);
  // The controller answers truthfully and stays plugged in, so a success
  // must have reached it.
  if (exit == UpdateExit::Success) {
    Require(controller->Finished() && controller->HeadSaved(),
            "success without the head saved and the update finished");
  }
  return 0;
}
