#include "platform/windows/win32_hid_backend.h"

// The core's names for wait results and device events match the Win32
// macros in value; its headers come first so that the macros only shadow
// them from here on.
#include <windows.h>
// After windows.h, which they need.
#include <dbt.h>
#include <setupapi.h>
// mingw-w64's hidsdi.h declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <cstring>

#include "platform/windows/utf16.h"

namespace {

// Report id 0 and the 64 payload bytes.
constexpr DWORD kReportLength = 65;
// How often a member's detail query is asked again with a buffer of the
// newly reported size before the member is passed over.
constexpr int kDetailAttempts = 3;

class Win32HidConnection : public HidConnection {
 public:
  Win32HidConnection(HANDLE handle, bool overlapped) : m_handle(handle), m_overlapped(overlapped) {}
  ~Win32HidConnection() override { CloseHandle(m_handle); }
  Win32HidConnection(const Win32HidConnection&) = delete;
  Win32HidConnection& operator=(const Win32HidConnection&) = delete;

  bool Write(const uint8_t* report, size_t length) override {
    if (report == nullptr || length == 0 || length > 0xFFFF) return false;
    DWORD written = 0;
    if (!m_overlapped) {
      return WriteFile(m_handle, report, static_cast<DWORD>(length), &written, nullptr) &&
             written == length;
    }
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request.hEvent == nullptr) return false;
    bool ok = WriteFile(m_handle, report, static_cast<DWORD>(length), &written, &request);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      ok = GetOverlappedResult(m_handle, &request, &written, TRUE);
    }
    CloseHandle(request.hEvent);
    return ok && written == length;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    if (received != nullptr) *received = 0;
    if (!m_overlapped) return HidReadStatus::Failed;
    // Signalled at first; ReadFile resets it when the request starts.
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (request.hEvent == nullptr) return HidReadStatus::Failed;
    uint8_t report[kReportLength];
    DWORD got = 0;
    HidReadStatus status = HidReadStatus::Failed;
    const bool done = ReadFile(m_handle, report, kReportLength, &got, &request);
    // A device that is gone refuses the request at once; any error but a
    // pending one means that.
    if (done || GetLastError() == ERROR_IO_PENDING) {
      const DWORD wait = WaitForSingleObject(request.hEvent, timeoutMs);
      if (wait == WAIT_OBJECT_0) {
        status = GetOverlappedResult(m_handle, &request, &got, FALSE) ? HidReadStatus::Report
                                                                      : HidReadStatus::Failed;
      } else {
        // The request must be over before its buffer and record go away.
        CancelIo(m_handle);
        GetOverlappedResult(m_handle, &request, &got, TRUE);
        status = wait == WAIT_TIMEOUT ? HidReadStatus::Timeout : HidReadStatus::Failed;
      }
    }
    CloseHandle(request.hEvent);
    if (status != HidReadStatus::Report) return status;
    if (got == 0) return HidReadStatus::Failed;
    // Byte 0 is the report id; the payload follows, as hidraw gives it.
    const size_t length = got - 1;
    const size_t count = length < capacity ? length : capacity;
    if (count > 0 && payload != nullptr) std::memcpy(payload, report + 1, count);
    if (received != nullptr) *received = count;
    return HidReadStatus::Report;
  }

 private:
  HANDLE m_handle;
  bool m_overlapped;
};

// One SetupDi snapshot of the HID interfaces present, released on every
// way out.
class InterfaceSet {
 public:
  explicit InterfaceSet(const GUID& hidClass)
      : m_set(SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
  ~InterfaceSet() {
    if (m_set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_set);
  }
  InterfaceSet(const InterfaceSet&) = delete;
  InterfaceSet& operator=(const InterfaceSet&) = delete;

  bool Valid() const { return m_set != INVALID_HANDLE_VALUE; }

  // The interface path of member index; false when the walk is over.
  // *path is empty when this member's path could not be had.
  bool Member(const GUID& hidClass, DWORD index, std::wstring* path) {
    path->clear();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(m_set, nullptr, &hidClass, index, &data)) return false;
    for (int attempt = 0; attempt < kDetailAttempts; ++attempt) {
      DWORD needed = 0;
      SetupDiGetDeviceInterfaceDetailW(m_set, &data, nullptr, 0, &needed, nullptr);
      if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return true;
      std::vector<uint8_t> buffer(needed);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (SetupDiGetDeviceInterfaceDetailW(m_set, &data, detail, needed, nullptr, nullptr)) {
        *path = detail->DevicePath;
        return true;
      }
    }
    return true;
  }

 private:
  HDEVINFO m_set;
};

}  // namespace

HidOpenError OpenErrorFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return HidOpenError::AccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
      return HidOpenError::NotFound;
    default:
      return HidOpenError::Other;
  }
}

Win32HidBackend::~Win32HidBackend() {
  UnregisterNotification();
}

std::vector<HidDeviceInfo> Win32HidBackend::Enumerate() {
  std::vector<HidDeviceInfo> found;
  GUID hidClass;
  HidD_GetHidGuid(&hidClass);
  InterfaceSet set(hidClass);
  if (!set.Valid()) return found;
  std::wstring path;
  for (DWORD index = 0; set.Member(hidClass, index, &path); ++index) {
    if (path.empty()) continue;
    // No access rights asked: enough for the ids, and it neither disturbs
    // nor is refused by devices that the system holds (keyboards, mice).
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const bool known = HidD_GetAttributes(handle, &attributes);
    CloseHandle(handle);
    if (known) found.push_back({Narrow(path), attributes.VendorID, attributes.ProductID});
  }
  return found;
}

std::unique_ptr<HidConnection> Win32HidBackend::Open(const std::string& path, HidAccess access,
                                                     HidOpenError* error) {
  DWORD rights = 0;
  DWORD flags = FILE_FLAG_OVERLAPPED;
  switch (access) {
    case HidAccess::Read:
      rights = GENERIC_READ;
      break;
    case HidAccess::Write:
      rights = GENERIC_WRITE;
      flags = 0;
      break;
    case HidAccess::ReadWrite:
      rights = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  HANDLE handle = CreateFileW(Widen(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = OpenErrorFromWin32(GetLastError());
    return nullptr;
  }
  if (error != nullptr) *error = HidOpenError::None;
  return std::make_unique<Win32HidConnection>(handle, flags != 0);
}

bool Win32HidBackend::RegisterNotification() {
  if (m_notifyWindow == nullptr) return false;
  UnregisterNotification();
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  m_registration = RegisterDeviceNotificationW(static_cast<HWND>(m_notifyWindow), &filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE);
  return m_registration != nullptr;
}

void Win32HidBackend::UnregisterNotification() {
  if (m_registration != nullptr) UnregisterDeviceNotification(m_registration);
  m_registration = nullptr;
}
