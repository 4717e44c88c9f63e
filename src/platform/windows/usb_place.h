// Where a HID interface is plugged in, found from the device tree alone:
// no device is opened and none is asked anything. The HID node's USB
// device ancestor carries its place (its location path, or the plainer
// "Port_#0003.Hub_#0002") and, in its instance ID, its serial number.
#pragma once

#include <cstddef>
#include <string>

struct UsbPlace {
  std::string port;    // empty when the system does not tell
  std::string serial;  // empty when the device has none
};

// The part of the device tree the search reads: the system's
// configuration manager in the program, a table in the tests.
class DeviceTree {
 public:
  virtual ~DeviceTree() = default;
  // False at the root, or when the system will not say.
  virtual bool Parent(unsigned long node, unsigned long* parent) = 0;
  // The device instance ID ("USB\VID_2DC8&PID_3025\KX0"); empty when unknown.
  virtual std::wstring InstanceId(unsigned long node) = 0;
  // The first location path, and the location information; empty when
  // the node has none.
  virtual std::wstring LocationPath(unsigned long node) = 0;
  virtual std::wstring LocationInformation(unsigned long node) = 0;
};

// The place of the USB device that HID node hidNode belongs to. Only USB
// nodes are climbed: a controller reached through another bus (Bluetooth,
// or a virtual one) has no USB place of its own, and the USB radio above
// it must not lend it one.
UsbPlace FindUsbPlace(DeviceTree& tree, unsigned long hidNode);

// The device tree as Windows' configuration manager gives it.
DeviceTree& SystemDeviceTree();

// Pieces of the search, on their own for the tests.
// The first string of a REG_MULTI_SZ of chars wide characters, which need
// not be terminated.
std::wstring FirstOfMultiString(const wchar_t* data, size_t chars);
// Whether an instance ID names a whole USB device, not one of its
// interfaces ("&MI_") nor a hub's root.
bool IsUsbDeviceId(const std::wstring& instanceId);
// The serial number a USB device's instance ID ends with; empty when the
// system made the last part up (it then holds '&').
std::string SerialFromUsbDeviceId(const std::wstring& instanceId);
