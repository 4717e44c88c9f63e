/*
 * Finds where a HID device is plugged in, and its serial, by climbing from its node to the USB
 * device above it. FindUsbPlace does the climb through the DeviceTree interface and judges each
 * ancestor by its instance id alone; ConfigManagerTree answers from the system's configuration
 * manager.
 */
#include "platform/windows/usb_place.h"

#include <windows.h>
// After windows.h, which it needs.
#include <cfgmgr32.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/windows/utf16.h"

namespace {

// HID node, USB interface (of a composite device), USB device: a little
// more, never an endless climb through a tree that loops.
constexpr int kMostLevels = 4;
// Location texts are a few hundred characters; a size far beyond that is
// not believed.
constexpr ULONG kMostPropertyBytes = 64 * 1024;

bool SameLetter(wchar_t a, wchar_t b) {
  return std::towupper(a) == std::towupper(b);
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  const size_t length = std::wcslen(prefix);
  return text.size() >= length && std::equal(prefix, prefix + length, text.begin(), SameLetter);
}

bool ContainsNoCase(const std::wstring& text, const wchar_t* part) {
  return std::search(text.begin(), text.end(), part, part + std::wcslen(part), SameLetter) !=
         text.end();
}

class ConfigManagerTree : public DeviceTree {
 public:
  bool Parent(unsigned long node, unsigned long* parent) override {
    DEVINST found = 0;
    if (CM_Get_Parent(&found, node, 0) != CR_SUCCESS) return false;
    *parent = found;
    return true;
  }

  std::wstring InstanceId(unsigned long node) override {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return id;
  }

  std::wstring LocationPath(unsigned long node) override {
    return Property(node, CM_DRP_LOCATION_PATHS);
  }
  std::wstring LocationInformation(unsigned long node) override {
    return Property(node, CM_DRP_LOCATION_INFORMATION);
  }

 private:
  // A text property's first string; empty when it is missing, of another
  // type, or will not fit however often it is asked.
  static std::wstring Property(DEVINST node, ULONG property) {
    std::vector<wchar_t> buffer(256);
    for (int attempt = 0; attempt < 3; ++attempt) {
      ULONG type = 0;
      ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(wchar_t));
      const CONFIGRET result =
          CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &bytes, 0);
      // On CR_BUFFER_SMALL, bytes holds the size needed: 600 bytes resize the buffer to 301
      // characters. A size that would not enlarge it falls through to the empty result instead of
      // repeating the same request.
      if (result == CR_BUFFER_SMALL && bytes <= kMostPropertyBytes &&
          bytes / sizeof(wchar_t) + 1 > buffer.size()) {
        buffer.resize(bytes / sizeof(wchar_t) + 1);
        continue;
      }
      if (result != CR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
      // Registry text may lack its final NUL, so the search for the end is bounded by both the
      // returned size and the buffer.
      const size_t chars = bytes / sizeof(wchar_t);
      return FirstOfMultiString(buffer.data(), chars < buffer.size() ? chars : buffer.size());
    }
    return {};
  }
};

}  // namespace

std::wstring FirstOfMultiString(const wchar_t* data, size_t chars) {
  if (data == nullptr) return {};
  size_t length = 0;
  while (length < chars && data[length] != L'\0') ++length;
  return std::wstring(data, length);
}

// Accepts USB\VID_1234&PID_5678\ABC but not the same id with &MI_00 after the product, which is
// one interface of a composite device. An id without a vendor and product, or with nothing after
// the second backslash, is refused too.
bool IsUsbDeviceId(const std::wstring& instanceId) {
  if (!StartsWithNoCase(instanceId, L"USB\\")) return false;
  const size_t end = instanceId.find(L'\\', 4);
  if (end == std::wstring::npos || end + 1 >= instanceId.size()) return false;
  const std::wstring ids = instanceId.substr(4, end - 4);
  return ContainsNoCase(ids, L"VID_") && ContainsNoCase(ids, L"PID_") &&
         !ContainsNoCase(ids, L"&MI_");
}

std::string SerialFromUsbDeviceId(const std::wstring& instanceId) {
  if (!IsUsbDeviceId(instanceId)) return {};
  const std::wstring last = instanceId.substr(instanceId.find(L'\\', 4) + 1);
  // An ampersand marks an id that Windows made up for a device without a serial, such as
  // 5&2A3B&0&1; it depends on the port and must not pass for a serial.
  if (last.find_first_of(L"&\\") != std::wstring::npos) return {};
  return Narrow(last);
}

UsbPlace FindUsbPlace(DeviceTree& tree, unsigned long hidNode) {
  unsigned long node = hidNode;
  // The climb tests parents, never hidNode itself. For a composite device level 0 meets the
  // interface and level 1 the device.
  for (int level = 0; level < kMostLevels; ++level) {
    unsigned long parent = 0;
    if (!tree.Parent(node, &parent)) return {};
    const std::wstring id = tree.InstanceId(parent);
    // A parent outside the USB branch ends the search, so a HID device attached another way gets
    // an empty place.
    if (!StartsWithNoCase(id, L"USB\\")) return {};
    if (IsUsbDeviceId(id)) {
      std::wstring place = tree.LocationPath(parent);
      // The location path is preferred; the looser location text is asked for only when there is
      // none, and the serial is returned even if both are empty.
      if (place.empty()) place = tree.LocationInformation(parent);
      return {Narrow(place), SerialFromUsbDeviceId(id)};
    }
    node = parent;  // an interface of a composite device: its device is above
  }
  return {};
}

DeviceTree& SystemDeviceTree() {
  static ConfigManagerTree tree;
  return tree;
}
