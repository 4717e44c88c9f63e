// For the Wine tests: what the Win32 backend's enumeration tells of each
// HID interface, one line each: vendor:product, port, serial, path, split
// by tabs.
#include <cstdio>

#include "platform/windows/win32_hid_backend.h"

int main() {
  Win32HidBackend backend;
  for (const HidDeviceInfo& device : backend.Enumerate()) {
    std::printf("%04x:%04x\t%s\t%s\t%s\n", device.vendorId, device.productId, device.port.c_str(),
                device.serial.c_str(), device.path.c_str());
  }
  return 0;
}
