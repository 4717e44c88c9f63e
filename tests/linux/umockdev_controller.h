// An EmulatedController behind an emulated hidraw node: the real hidraw
// backend then talks to the same device model as the in-process tests.
#pragma once

#include <memory>
#include <string>

#include "sim/emulated_controller.h"
#include "umockdev_hidraw.h"

// Plugs in a node with the controller's vendor and product. Its replies,
// delays and unplugs go through the node as a real controller's would.
EmulatedHidraw& AddController(HidrawTestbed& bed, std::shared_ptr<EmulatedController> controller,
                              const UsbSite& site = {});

// Whether the controller's flash holds the image file's section 1 at
// address 0 and, with bothSections, its section 2 at the address its header
// gives (where a two-number controller keeps it). why, when given, says what
// differs.
bool FlashHoldsImage(const EmulatedController& controller, const std::string& imagePath,
                     bool bothSections = true, std::string* why = nullptr);
