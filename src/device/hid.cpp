#include "device/hid.h"

#include <cstring>

#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/discovery_rule.h"
#include "device/timing.h"

bool IsAcceptedProduct(const HidDeviceInfo& info) {
  return info.vendorId == kVendorId &&
         (info.productId == kProductNoVersionReport || info.productId == kProductReportsVersion);
}

CHid::CHid(HidBackend& backend) : m_backend(backend) {}

CHid::~CHid() {
  if (m_hDevNotify) m_backend.UnregisterNotification();
  SetChannel(std::make_shared<ReportChannel>());
}

bool CHid::FindDevice(std::unique_ptr<HidConnection>* device) {
  device->reset();
  std::vector<InaccessibleDevice> inaccessible;
  // Enumeration reads vendor and product from the system's records, so
  // foreign devices are never opened; only accepted ones are.
  for (const HidDeviceInfo& info : m_backend.Enumerate()) {
    if (!IsAcceptedProduct(info)) continue;
    HidOpenError error = HidOpenError::None;
    std::unique_ptr<HidConnection> handle = m_backend.Open(info.path, HidAccess::ReadWrite, &error);
    if (!handle) {
      inaccessible.push_back({info.path, info.productId, error});
      continue;
    }

    g_bZqFamily = 0;
    m_DevicePath = info.path;
    m_DeviceProduct = info.productId;
    OutputDebugFormat("m_DevicePath:%s\n", info.path.c_str());

    const SightingOutcome outcome =
        ApplySightingRule(info.productId, g_nLastSeen.load(), g_bUpdating.load() != 0);
    g_nLastSeen = outcome.lastSeenAfter;
    if (outcome.setZqFamily) g_bZqFamily = 1;
    if (outcome.setPid3025) g_bPid3025 = 1;
    m_inaccessible = std::move(inaccessible);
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
  SetChannel(std::make_shared<ReportChannel>());
  std::shared_ptr<HidConnection> writer = m_backend.Open(m_DevicePath, HidAccess::Write, nullptr);
  if (!writer) return false;
  SetChannel(std::make_shared<ReportChannel>(writer, nullptr));
  std::shared_ptr<HidConnection> reader = m_backend.Open(m_DevicePath, HidAccess::Read, nullptr);
  if (!reader) return false;
  SetChannel(std::make_shared<ReportChannel>(writer, std::move(reader), m_DeviceProduct.load()));
  SetReadTimeout(GetProtocolTiming().readTimeoutMs);
  return true;
}

void CHid::SetChannel(std::shared_ptr<ReportChannel> channel) {
  std::lock_guard lock(m_handleMutex);
  m_channel = std::move(channel);
}

std::shared_ptr<ReportChannel> CHid::Channel() const {
  std::lock_guard lock(m_handleMutex);
  return m_channel;
}

bool CHid::IsOpen() const {
  return Channel()->IsOpen();
}

uint32_t CHid::ReadReport(uint8_t* dst, uint8_t len) {
  return Channel()->ReadReport(dst, len, m_dwReadTimeout.load());
}

int CHid::DiscardPendingReports(int limit) {
  return Channel()->DiscardPendingReports(limit);
}

int CHid::WriteReport(const uint8_t* payload, uint8_t len) {
  return Channel()->WriteReport(payload, len);
}

int CHid::WriteReportWithId(const uint8_t* payload, uint8_t id, uint8_t len) {
  return Channel()->WriteReportWithId(payload, id, len);
}

uint32_t ReportChannel::ReadReport(uint8_t* dst, uint8_t len, uint32_t timeoutMs) {
  if (!m_reader) return kReadNotOpen;
  if (m_lost) return kReadFailed;
  // A local buffer, so a report that arrives after a time-out can never
  // land in the caller's.
  uint8_t payload[64];
  size_t received = 0;
  switch (m_reader->Read(payload, sizeof payload, &received, timeoutMs)) {
    case HidReadStatus::Report:
      break;
    case HidReadStatus::Timeout:
      return kReadTimedOut;
    case HidReadStatus::Failed:
      m_lost = true;
      return kReadFailed;
  }
  const size_t count = len < sizeof payload ? len : sizeof payload;
  // A short report leaves its missing tail as zeros, like a fixed-size
  // input report would.
  if (received < count) std::memset(payload + received, 0, count - received);
  if (count > 0) std::memcpy(dst, payload, count);
  return kReadArrived;
}

int ReportChannel::DiscardPendingReports(int limit) {
  if (!m_reader || m_lost) return 0;
  uint8_t payload[64];
  int dropped = 0;
  size_t received = 0;
  while (dropped < limit) {
    const HidReadStatus status = m_reader->Read(payload, sizeof payload, &received, 0);
    if (status == HidReadStatus::Failed) m_lost = true;
    if (status != HidReadStatus::Report) break;
    ++dropped;
  }
  return dropped;
}

int ReportChannel::WriteReport(const uint8_t* payload, uint8_t len) {
  if (len > 64) len = 64;
  g_SendReport[0] = 0x00;
  if (len > 0) std::memcpy(&g_SendReport[1], payload, len);
  std::memset(&g_SendReport[1 + len], 0, 64 - len);
  if (!m_writer || m_lost) return 0;
  if (m_writer->Write(g_SendReport, sizeof g_SendReport)) return 1;
  m_lost = true;
  return 0;
}

int ReportChannel::WriteReportWithId(const uint8_t* payload, uint8_t id, uint8_t len) {
  if (len > 64) len = 64;
  uint8_t report[65];
  report[0] = id;
  if (len > 0) std::memcpy(&report[1], payload, len);
  if (!m_writer || m_lost) return 0;
  if (m_writer->Write(report, static_cast<size_t>(len) + 1)) return 1;
  m_lost = true;
  return 0;
}

void CHid::DispatchDeviceEvents() {
  // Events are not dispatched until a notify target is set.
  if (m_hNotifyWnd != nullptr) m_backend.DispatchEvents(*m_hNotifyWnd);
}

std::vector<InaccessibleDevice> CHid::InaccessibleDevices() const {
  return m_inaccessible;
}
