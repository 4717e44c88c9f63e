/*
 * Derives file names for one controller from its device path, so that several controllers can
 * write side by side in one folder.
 */
#include "station/controller_files.h"

#include <filesystem>

#include "device/host_system.h"
#include "update/update_log.h"

// Only the last path part counts, and anything but ASCII letters and digits becomes a dash:
// "/dev/bus/1-1.3" gives "1-1-3".
std::string DeviceFileTag(const std::string& devicePath) {
  std::string name = std::filesystem::path(devicePath).filename().string();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) c = '-';
  }
  return name;
}

std::string PerDeviceFile(const std::string& path, const std::string& devicePath) {
  const std::filesystem::path given(path);
  std::filesystem::path named = given;
  named.replace_filename(given.stem().string() + "-" + DeviceFileTag(devicePath) +
                         given.extension().string());
  return named.string();
}

// 1.txt's folder, with a name per controller: 1-hidraw0.txt.
std::string ControllerLogFile(const std::string& devicePath) {
  const std::string name = DeviceFileTag(devicePath);
  std::string folder = DefaultLogDirectory();
  // The first folder that is not empty wins, the current directory coming last.
  if (folder.empty()) folder = HostLogFallbackDirectory();
  if (folder.empty()) folder = HostCurrentDirectory();
  return HostJoinPath(folder, "1-" + name + ".txt");
}
