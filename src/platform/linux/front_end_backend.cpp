/*
 * Chooses the backend by whether a product id is given: a simulated one with that controller
 * already plugged in, or hidraw.
 */
#include "platform/front_end_backend.h"

#include "platform/linux/hidraw_backend.h"
#include "sim/sim_presets.h"

std::unique_ptr<HidBackend> MakeFrontEndBackend(std::optional<uint16_t> simulatedProduct) {
  // Tests presence, not value: an id of 0 still simulates.
  if (simulatedProduct) {
    auto backend = std::make_unique<SimHidBackend>();
    PlugSimulatedController(*backend, *simulatedProduct);
    return backend;
  }
  return std::make_unique<LinuxHidBackend>();
}

std::unique_ptr<DeviceEventRoute> MakeDeviceEventRoute(HidBackend&) {
  // udev's monitor socket is the backend's waitable.
  return nullptr;
}
