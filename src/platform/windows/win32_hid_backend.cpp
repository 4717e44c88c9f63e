#include "platform/windows/win32_hid_backend.h"

#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
// The property keys are defined here, not only declared.
#include <initguid.h>
// After initguid.h.
#include <devpkey.h>
// mingw-w64's hidsdi.h declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "device/system_codes.h"
#include "device/timing.h"
#include "platform/windows/usb_place.h"
#include "platform/windows/utf16.h"

// The debug line of a failed read prints the core's result as Windows
// would give it.
static_assert(kReadArrived == WAIT_OBJECT_0 && kReadNotOpen == WAIT_ABANDONED &&
              kReadTimedOut == WAIT_TIMEOUT && kReadFailed == WAIT_FAILED);

namespace {

// Report id 0 and the 64 payload bytes.
constexpr DWORD kReportLength = 65;
// How often a member's detail query is asked again with a buffer of the
// newly reported size before the member is passed over.
constexpr int kDetailAttempts = 3;

// One overlapped request and the memory the system writes into while it
// runs: the record, its event and the data. The block must outlive the
// request, so it is on the heap, and a request that will not end even when
// cancelled keeps it for good (see Win32HidConnection::Run).
struct Request {
  OVERLAPPED overlapped{};
  std::vector<uint8_t> data;

  explicit Request(size_t length) : data(length) {}
  ~Request() {
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

// What became of one request.
enum class Outcome {
  Done,      // it completed within its time; *bytes moved
  LateDone,  // it completed while being cancelled; *bytes moved all the same
  TimedOut,  // not complete in its time, then cancelled: nothing moved
  Failed,    // refused or failed: the device is gone or the call is wrong
  Stuck,     // not ended even when cancelled; its block is kept for good
};

class Win32HidConnection : public HidConnection {
 public:
  Win32HidConnection(HANDLE handle, const Win32ReportIoLimits& limits,
                     std::function<void(void*)> beforeCancel)
      : m_handle(handle), m_limits(limits), m_beforeCancel(std::move(beforeCancel)) {}
  ~Win32HidConnection() override { CloseHandle(m_handle); }
  Win32HidConnection(const Win32HidConnection&) = delete;
  Win32HidConnection& operator=(const Win32HidConnection&) = delete;

  // hidraw's write fails with ENODEV once the device is gone; so does
  // this one, and it fails the same way, for good, when the controller
  // has not taken a report within the bound (it has stopped listening,
  // and every further report would wait out the bound again).
  bool Write(const uint8_t* report, size_t length) override {
    if (report == nullptr || length == 0 || length > 0xFFFF) return false;
    if (m_gone) return false;
    auto request = NewRequest(length);
    if (!request) return false;
    std::memcpy(request->data.data(), report, length);
    DWORD written = 0;
    switch (Run(request, /*read=*/false, m_limits.writeTimeoutMs, &written)) {
      case Outcome::Done:
      case Outcome::LateDone:  // taken after all, if at the last moment
        return written == length;
      case Outcome::TimedOut:
      case Outcome::Stuck:
        m_gone = true;
        return false;
      case Outcome::Failed:
        return false;
    }
    return false;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    if (received != nullptr) *received = 0;
    // A report that completed while an earlier read was being cancelled
    // comes first, as hidraw's queue would hand it out.
    {
      std::lock_guard<std::mutex> lock(m_keptMutex);
      if (!m_kept.empty()) {
        const std::vector<uint8_t> report = std::move(m_kept);
        m_kept.clear();
        Deliver(report.data(), report.size(), payload, capacity, received);
        return HidReadStatus::Report;
      }
    }
    if (m_gone) return HidReadStatus::Failed;
    auto request = NewRequest(kReportLength);
    if (!request) return HidReadStatus::Failed;
    DWORD got = 0;
    switch (Run(request, /*read=*/true, timeoutMs, &got)) {
      case Outcome::Done:
        // Byte 0 is the report id; an empty report means nothing sensible.
        if (got == 0) return HidReadStatus::Failed;
        Deliver(request->data.data(), got, payload, capacity, received);
        return HidReadStatus::Report;
      case Outcome::LateDone:
        // It arrived after the time-out: kept for the next read, as a
        // report that reaches hidraw a moment after poll gave up stays in
        // its queue. The caller's time-out still holds.
        if (got > 0) {
          std::lock_guard<std::mutex> lock(m_keptMutex);
          m_kept.assign(request->data.data(), request->data.data() + got);
        }
        return HidReadStatus::Timeout;
      case Outcome::TimedOut:
        return HidReadStatus::Timeout;
      case Outcome::Stuck:
        m_gone = true;
        return HidReadStatus::Failed;
      case Outcome::Failed:
        return HidReadStatus::Failed;
    }
    return HidReadStatus::Failed;
  }

 private:
  static std::unique_ptr<Request> NewRequest(size_t length) {
    auto request = std::make_unique<Request>(length);
    // Manual reset, signalled at first: ReadFile and WriteFile reset it
    // when the request starts.
    request->overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (request->overlapped.hEvent == nullptr) return nullptr;
    return request;
  }

  // Starts the request, waits for it up to timeoutMs, and when it is not
  // complete by then cancels it and waits (up to the cancel grace) until it
  // has ended, since only then may its block go. A request that has not
  // ended even so keeps its block for good, and the connection is of no
  // further use; a driver that ignores cancelling costs one such block,
  // not a hang (request is then empty). *bytes is what the request moved.
  Outcome Run(std::unique_ptr<Request>& request, bool read, uint32_t timeoutMs, DWORD* bytes) {
    *bytes = 0;
    OVERLAPPED* record = &request->overlapped;
    const DWORD length = static_cast<DWORD>(request->data.size());
    const BOOL started = read ? ReadFile(m_handle, request->data.data(), length, nullptr, record)
                              : WriteFile(m_handle, request->data.data(), length, nullptr, record);
    // A device that is gone refuses the request at once; any error but a
    // pending one means that, and the request never ran. (Windows' HID
    // class driver returns both kinds pending. Wine's (8.0) performs a
    // write before WriteFile returns, so there a stalled controller holds
    // this call itself, beyond the reach of any bound below.)
    if (!started && GetLastError() != ERROR_IO_PENDING) return Outcome::Failed;
    const DWORD wait = WaitForSingleObject(record->hEvent, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
      return GetOverlappedResult(m_handle, record, bytes, FALSE) ? Outcome::Done : Outcome::Failed;
    }
    if (m_beforeCancel) m_beforeCancel(record->hEvent);
    // This request only: another thread may have its own on the handle.
    CancelIoEx(m_handle, record);
    if (WaitForSingleObject(record->hEvent, m_limits.cancelGraceMs) != WAIT_OBJECT_0) {
      (void)request.release();  // still the system's: see above
      return Outcome::Stuck;
    }
    if (GetOverlappedResult(m_handle, record, bytes, FALSE)) return Outcome::LateDone;
    *bytes = 0;
    // ERROR_OPERATION_ABORTED: cancelled as asked. Anything else is the
    // device failing the request in the meantime.
    if (GetLastError() != ERROR_OPERATION_ABORTED) return Outcome::Failed;
    return wait == WAIT_TIMEOUT ? Outcome::TimedOut : Outcome::Failed;
  }

  // Hands on the payload of a report (report id first), as hidraw gives it.
  static void Deliver(const uint8_t* report, size_t length, uint8_t* payload, size_t capacity,
                      size_t* received) {
    const size_t size = length - 1;
    const size_t count = size < capacity ? size : capacity;
    if (count > 0 && payload != nullptr) std::memcpy(payload, report + 1, count);
    if (received != nullptr) *received = count;
  }

  HANDLE m_handle;
  const Win32ReportIoLimits m_limits;
  const std::function<void(void*)> m_beforeCancel;
  // Set when the controller stopped taking reports or a request would not
  // end: every later call fails at once.
  std::atomic<bool> m_gone{false};
  // The window's thread and a worker may read one connection at once.
  std::mutex m_keptMutex;
  std::vector<uint8_t> m_kept;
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

  // The interface path of member index and its device node; false when
  // the walk is over. *path is empty when this member's path could not be
  // had.
  bool Member(const GUID& hidClass, DWORD index, std::wstring* path, DWORD* node) {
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
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (SetupDiGetDeviceInterfaceDetailW(m_set, &data, detail, needed, nullptr, &device)) {
        *path = detail->DevicePath;
        *node = device.DevInst;
        return true;
      }
    }
    return true;
  }

 private:
  HDEVINFO m_set;
};

// When the device node last arrived (Windows 8 and later), new at every
// plug where its path stays the same for the same controller at the same
// port; empty where the system does not tell.
std::string ArrivalOf(DWORD node) {
  FILETIME when{};
  DEVPROPTYPE type = 0;
  ULONG size = sizeof when;
  if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LastArrivalDate, &type,
                               reinterpret_cast<PBYTE>(&when), &size, 0) != CR_SUCCESS ||
      type != DEVPROP_TYPE_FILETIME || size != sizeof when) {
    return {};
  }
  return std::to_string((uint64_t{when.dwHighDateTime} << 32) | when.dwLowDateTime);
}

}  // namespace

Win32ReportIoLimits DefaultReportIoLimits() {
  Win32ReportIoLimits limits;
  // A controller takes an output report within a few milliseconds (one
  // USB interrupt transfer). The bound is the longest the protocol waits
  // for any one answer, EraseBlock's 15 reads of one read time-out each
  // (3 s with the real 200 ms): a controller that has not even taken the
  // report by then would be given up on as not answering anyway. Linux's
  // usbhid gives an output report 5 s (USB_CTRL_SET_TIMEOUT) before
  // hidraw's write fails, the same order. It stays far below the bench's
  // bound for a child that shows no progress, so the child reports the
  // controller gone itself instead of being ended.
  limits.writeTimeoutMs = 15 * GetProtocolTiming().readTimeoutMs;
  // A cancelled HID request ends within milliseconds on Windows; this only
  // bounds what a driver that ignores cancelling could cost.
  limits.cancelGraceMs = 1000;
  return limits;
}

std::unique_ptr<HidConnection> MakeWin32HidConnection(
    void* handle, const Win32ReportIoLimits& limits,
    std::function<void(void* requestDone)> beforeCancel) {
  return std::make_unique<Win32HidConnection>(static_cast<HANDLE>(handle), limits,
                                              std::move(beforeCancel));
}

HidOpenError OpenErrorFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return HidOpenError::AccessDenied;
    case ERROR_SHARING_VIOLATION:
      return HidOpenError::Busy;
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
  DWORD node = 0;
  for (DWORD index = 0; set.Member(hidClass, index, &path, &node); ++index) {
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
    if (!known) continue;
    // From the device tree, not from the device: telling the place asks
    // no device anything, foreign ones included.
    UsbPlace place = FindUsbPlace(SystemDeviceTree(), node);
    found.push_back({Narrow(path), attributes.VendorID, attributes.ProductID, std::move(place.port),
                     std::move(place.serial)});
    found.back().instance = ArrivalOf(node);
  }
  return found;
}

std::unique_ptr<HidConnection> Win32HidBackend::Open(const std::string& path, HidAccess access,
                                                     HidOpenError* error) {
  DWORD rights = 0;
  switch (access) {
    case HidAccess::Read:
      rights = GENERIC_READ;
      break;
    case HidAccess::Write:
      rights = GENERIC_WRITE;
      break;
    case HidAccess::ReadWrite:
      rights = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  HANDLE handle = CreateFileW(Widen(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = OpenErrorFromWin32(GetLastError());
    return nullptr;
  }
  if (error != nullptr) *error = HidOpenError::None;
  return std::make_unique<Win32HidConnection>(handle, DefaultReportIoLimits(),
                                              std::function<void(void*)>());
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
