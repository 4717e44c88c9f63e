// The names of the files that belong to one controller of many: its
// update's log and any per-controller file beside a given one.
#pragma once

#include <string>

// A controller's path as a part of a file name ("hidraw0").
std::string DeviceFileTag(const std::string& devicePath);
// path with the controller's tag before its extension: run.jsonl becomes
// run-hidraw0.jsonl.
std::string PerDeviceFile(const std::string& path, const std::string& devicePath);

// Where one controller's update log goes: 1.txt's folder, with the
// controller's tag in the name (1-hidraw0.txt).
std::string ControllerLogFile(const std::string& devicePath);
