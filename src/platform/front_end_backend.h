// The one place where a front end picks its device backend: the built-in
// emulated controller for --simulate, the hidraw nodes otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "device/hid_backend.h"

std::unique_ptr<HidBackend> MakeFrontEndBackend(std::optional<uint16_t> simulatedProduct);
