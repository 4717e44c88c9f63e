// CHid: the program's one device object. It remembers the controller that
// discovery found last, holds a write and a read connection to it, and
// moves single reports. It knows nothing of packets or commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/hid_backend.h"
#include "device/system_codes.h"

// An accepted controller that exists but could not be opened, remembered
// by the last scan so that front ends can tell the user how to fix access.
struct InaccessibleDevice {
  std::string path;
  uint16_t productId = 0;
  HidOpenError error = HidOpenError::None;
};

// A controller of either family this program updates.
bool IsAcceptedProduct(const HidDeviceInfo& info);

// The connections that one CHid::OpenDevice made to one device. A
// conversation holds on to the channel it began on: a controller plugged
// into the same port gets the same path, and what is sent on this channel
// can never reach it. A read or write that fails as on a device that is
// gone leaves the channel lost for good: every later call fails at once.
class ReportChannel {
 public:
  ReportChannel() = default;  // not open
  ReportChannel(std::shared_ptr<HidConnection> writer, std::shared_ptr<HidConnection> reader,
                uint16_t product = 0)
      : m_writer(std::move(writer)), m_reader(std::move(reader)), m_product(product) {}
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;

  uint32_t ReadReport(uint8_t* dst, uint8_t len, uint32_t timeoutMs);
  int WriteReport(const uint8_t* payload, uint8_t len);
  int WriteReportWithId(const uint8_t* payload, uint8_t id, uint8_t len);
  int DiscardPendingReports(int limit);

  bool IsOpen() const { return m_writer && m_reader; }
  // The device went away under this channel (or refused it for good).
  bool Lost() const { return m_lost.load(); }
  // The product ID of the controller the channel was opened on (0: not
  // known), fixed for the channel's life, unlike the sighting flags.
  uint16_t Product() const { return m_product; }

 private:
  const std::shared_ptr<HidConnection> m_writer;
  const std::shared_ptr<HidConnection> m_reader;
  const uint16_t m_product = 0;
  std::atomic<bool> m_lost{false};
};

class CHid {
 public:
  explicit CHid(HidBackend& backend);
  virtual ~CHid();
  CHid(const CHid&) = delete;
  CHid& operator=(const CHid&) = delete;

  // Discovery. FindDevice scans the present HID interfaces and, when an
  // accepted controller is reported, hands back a connection opened on
  // it; ProbeDevice runs it, registers for notifications once, and
  // releases what FindDevice opened.
  bool FindDevice(std::unique_ptr<HidConnection>* device);
  bool ProbeDevice();
  bool RegisterNotification();

  // Report channel. The operations below use the channel opened last;
  // Channel() hands it out to a conversation that must stay on it.
  bool OpenDevice();
  std::shared_ptr<ReportChannel> Channel() const;
  void SetReadTimeout(uint32_t ms) { m_dwReadTimeout = ms; }
  uint32_t ReadReport(uint8_t* dst, uint8_t len);
  int WriteReport(const uint8_t* payload, uint8_t len);
  int WriteReportWithId(const uint8_t* payload, uint8_t id, uint8_t len);
  // Drops input reports that are already waiting, at most limit of them,
  // without waiting for more: replies that a slow controller sent after an
  // earlier run gave up on them must not be taken for answers to the next.
  int DiscardPendingReports(int limit = 256);

  // Delivers pending device changes to the notification window.
  void DispatchDeviceEvents();

  bool IsOpen() const;
  // The channel opened last found its device gone.
  bool ChannelLost() const { return Channel()->Lost(); }
  // Accepted controllers the last scan could not open.
  std::vector<InaccessibleDevice> InaccessibleDevices() const;

  // A window handle on Windows; here the sink that device changes are
  // delivered to on every system (the dialog), null for none.
  DeviceEventSink* m_hNotifyWnd = nullptr;
  std::string m_DevicePath;
  std::atomic<uint16_t> m_DeviceProduct{0};  // of m_DevicePath
  std::atomic<uint32_t> m_dwReadTimeout{10};
  uint32_t m_bNotifyRegistered = 0;
  // A registration handle on Windows; here only whether the backend took
  // the registration, which the destructor undoes.
  bool m_hDevNotify = false;

 private:
  void SetChannel(std::shared_ptr<ReportChannel> channel);

  HidBackend& m_backend;
  // Replaced on the user-interface thread while a worker may be between two
  // calls; each call takes its own reference.
  mutable std::mutex m_handleMutex;
  std::shared_ptr<ReportChannel> m_channel = std::make_shared<ReportChannel>();
  std::vector<InaccessibleDevice> m_inaccessible;
};
