/*
 * Chooses between the simulated controllers and hidraw; the notices go only to the simulated
 * backend, and no window route is ever made.
 */
#include "platform/front_end_backend.h"

#include "platform/linux/hidraw_backend.h"
#include "sim/sim_presets.h"

std::unique_ptr<HidBackend> MakeFrontEndBackend(
    const std::optional<SimulatedControllers>& simulated, std::vector<std::string>* notices) {
  if (simulated) return MakeSimulatedBackend(*simulated, notices);
  return std::make_unique<LinuxHidBackend>();
}

std::unique_ptr<DeviceEventRoute> MakeDeviceEventRoute(HidBackend&) {
  // udev's monitor socket is the backend's waitable.
  return nullptr;
}
