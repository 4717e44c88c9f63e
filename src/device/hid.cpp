/*
 * Finds an accepted controller and exchanges reports with it over two connections, one for writing
 * and one for reading. FindDevice stores the path it could open in m_DevicePath, and OpenDevice
 * opens that path, so a sighting must come first. The connections are shared pointers swapped
 * under m_handleMutex. A read or write copies its pointer and runs outside the lock, so reopening
 * need not wait for a blocked read, and the connection lives until that call ends.
 */
#include "device/hid.h"

#include <cstring>

#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/discovery_rule.h"
#include "device/timing.h"

bool IsAcceptedProduct(const HidDeviceInfo& info) {
  return info.vendorId == kVendorId &&
         (info.productId == kProductZq || info.productId == kProduct3025);
}

CHid::CHid(HidBackend& backend) : m_backend(backend) {}

CHid::~CHid() {
  if (m_hDevNotify) m_backend.UnregisterNotification();
  std::lock_guard lock(m_handleMutex);
  m_hWriteHandle.reset();
  m_hReadHandle.reset();
}

bool CHid::FindDevice(std::unique_ptr<HidConnection>* device) {
  // Cleared first, so the caller holds null whenever the result is false.
  device->reset();
  std::vector<InaccessibleDevice> inaccessible;
  // Enumeration reads vendor and product from the system's records, so
  // foreign devices are never opened; only accepted ones are.
  for (const HidDeviceInfo& info : m_backend.Enumerate()) {
    if (!IsAcceptedProduct(info)) continue;
    HidOpenError error = HidOpenError::None;
    std::unique_ptr<HidConnection> handle = m_backend.Open(info.path, HidAccess::ReadWrite, &error);
    if (!handle) {
      // A device that cannot be opened is noted with its error and the search goes on; the first
      // one that opens ends it.
      inaccessible.push_back({info.path, info.productId, error});
      continue;
    }

    // Cleared on each sighting, so it ends as 1 only if this one is reported and is a 0x600D.
    g_bZqFamily = 0;
    m_DevicePath = info.path;
    OutputDebugFormat("m_DevicePath:%s\n", info.path.c_str());

    // Example: 0x600D was last seen and an update runs. Another 0x600D is hidden; a 0x3025 is
    // reported, sets g_bPid3025 and puts g_nLastSeen back to None.
    const SightingOutcome outcome =
        ApplySightingRule(info.productId, g_nLastSeen.load(), g_bUpdating.load() != 0);
    g_nLastSeen = outcome.lastSeenAfter;
    if (outcome.setZqFamily) g_bZqFamily = 1;
    if (outcome.setPid3025) g_bPid3025 = 1;
    m_inaccessible = std::move(inaccessible);
    // A hidden sighting looks like no device to the caller, though m_DevicePath is already
    // updated; its handle closes on return.
    if (!outcome.reported) return false;
    *device = std::move(handle);
    return true;
  }
  m_inaccessible = std::move(inaccessible);
  return false;
}

bool CHid::ProbeDevice() {
  std::unique_ptr<HidConnection> handle;
  const bool found = FindDevice(&handle);
  // Done on the first probe only, whether or not a device was found.
  if (m_bNotifyRegistered == 0) {
    RegisterNotification();
    m_bNotifyRegistered = 1;
  }
  // The handle found is never kept: the report channel opens its own.
  return found;
}

bool CHid::RegisterNotification() {
  m_hDevNotify = m_backend.RegisterNotification();
  return m_hDevNotify;
}

bool CHid::OpenDevice() {
  {
    // Both old connections are dropped before reopening, so after a failure IsOpen is false rather
    // than reporting stale ones.
    std::lock_guard lock(m_handleMutex);
    m_hWriteHandle.reset();
    m_hReadHandle.reset();
  }
  // Opened outside the lock, so threads fetching a connection do not wait for the system.
  std::shared_ptr<HidConnection> writer = m_backend.Open(m_DevicePath, HidAccess::Write, nullptr);
  {
    std::lock_guard lock(m_handleMutex);
    m_hWriteHandle = writer;
  }
  if (!writer) return false;
  std::shared_ptr<HidConnection> reader = m_backend.Open(m_DevicePath, HidAccess::Read, nullptr);
  {
    std::lock_guard lock(m_handleMutex);
    m_hReadHandle = reader;
  }
  if (!reader) return false;
  SetReadTimeout(GetProtocolTiming().readTimeoutMs);
  return true;
}

std::shared_ptr<HidConnection> CHid::ReadConnection() const {
  std::lock_guard lock(m_handleMutex);
  return m_hReadHandle;
}

std::shared_ptr<HidConnection> CHid::WriteConnection() const {
  std::lock_guard lock(m_handleMutex);
  return m_hWriteHandle;
}

bool CHid::IsOpen() const {
  return ReadConnection() && WriteConnection();
}

uint32_t CHid::ReadReport(uint8_t* dst, uint8_t len) {
  std::shared_ptr<HidConnection> reader = ReadConnection();
  if (!reader) return kReadNotOpen;
  // A local buffer, so a report that arrives after a time-out can never
  // land in the caller's.
  uint8_t payload[64];
  size_t received = 0;
  switch (reader->Read(payload, sizeof payload, &received, m_dwReadTimeout.load())) {
    case HidReadStatus::Report:
      break;
    case HidReadStatus::Timeout:
      return WAIT_TIMEOUT;
    case HidReadStatus::Failed:
      return WAIT_FAILED;
  }
  // At most 64 bytes are copied, even for a larger len. With len 64 and 20 bytes received, bytes
  // 20 to 63 become zero. After a time-out or failure dst is left untouched.
  const size_t count = len < sizeof payload ? len : sizeof payload;
  // A short report leaves its missing tail as zeros, like a fixed-size
  // input report would.
  if (received < count) std::memset(payload + received, 0, count - received);
  if (count > 0) std::memcpy(dst, payload, count);
  return WAIT_OBJECT_0;
}

int CHid::DiscardPendingReports(int limit) {
  std::shared_ptr<HidConnection> reader = ReadConnection();
  if (!reader) return 0;
  uint8_t payload[64];
  int dropped = 0;
  size_t received = 0;
  // A time-out of 0 takes only reports already waiting; the limit ends the loop if the device
  // keeps sending.
  while (dropped < limit &&
         reader->Read(payload, sizeof payload, &received, 0) == HidReadStatus::Report) {
    ++dropped;
  }
  return dropped;
}

int CHid::WriteReport(const uint8_t* payload, uint8_t len) {
  if (len > 64) len = 64;
  g_SendReport[0] = 0x00;
  if (len > 0) std::memcpy(&g_SendReport[1], payload, len);
  // The full 65 bytes are sent whatever len is, so the rest must not keep bytes of an earlier
  // report: with len 10, bytes 11 to 64 are cleared. The buffer is shared and unlocked, so calls
  // must not overlap.
  std::memset(&g_SendReport[1 + len], 0, 64 - len);
  std::shared_ptr<HidConnection> writer = WriteConnection();
  if (!writer) return 0;
  return writer->Write(g_SendReport, sizeof g_SendReport) ? 1 : 0;
}

int CHid::WriteReportWithId(const uint8_t* payload, uint8_t id, uint8_t len) {
  if (len > 64) len = 64;
  uint8_t report[65];
  report[0] = id;
  if (len > 0) std::memcpy(&report[1], payload, len);
  std::shared_ptr<HidConnection> writer = WriteConnection();
  if (!writer) return 0;
  // Sends only the ID and len bytes, without padding: len 10 writes 11 bytes. The local buffer
  // leaves g_SendReport alone.
  return writer->Write(report, static_cast<size_t>(len) + 1) ? 1 : 0;
}

void CHid::DispatchDeviceEvents() {
  // Events are not dispatched until a notify target is set.
  if (m_hNotifyWnd != nullptr) m_backend.DispatchEvents(*m_hNotifyWnd);
}

std::vector<InaccessibleDevice> CHid::InaccessibleDevices() const {
  return m_inaccessible;
}
