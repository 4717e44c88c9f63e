// The udev rule that lets the user at the seat open Korvex controllers on
// Linux, and how to install it: the Linux hint and the page's message on a
// Linux host say it in the same words.
#pragma once

#include <string>

inline constexpr const char* kUdevRuleName = "70-korvex-update.rules";
inline constexpr const char* kUdevRulesFolder = "/etc/udev/rules.d";

// "sudo cp res/70-korvex-update.rules /etc/udev/rules.d/ && ... trigger":
// installs the rule from the source tree and applies it to present devices.
inline std::string UdevRuleInstallCommand() {
  return std::string("sudo cp res/") + kUdevRuleName + " " + kUdevRulesFolder +
         "/ && sudo udevadm control --reload && sudo udevadm trigger";
}
