// An EmulatedController behind an emulated hidraw node: the real hidraw
// backend then talks to the same device model as the in-process tests.
#pragma once

#include <memory>

#include "sim/emulated_controller.h"
#include "umockdev_hidraw.h"

// Plugs in a node with the controller's vendor and product. Its replies,
// delays and unplugs go through the node as a real controller's would.
EmulatedHidraw& AddController(HidrawTestbed& bed, std::shared_ptr<EmulatedController> controller);
