#include "device/tracing_backend.h"

#include <mutex>

namespace {

class TracingConnection : public HidConnection {
 public:
  TracingConnection(std::unique_ptr<HidConnection> inner, std::shared_ptr<WireTrace> trace,
                    std::shared_ptr<std::mutex> order)
      : m_inner(std::move(inner)), m_trace(std::move(trace)), m_order(std::move(order)) {}

  bool Write(const uint8_t* report, size_t length) override {
    // Held until the request is recorded, so that a reply read at once on
    // another connection is recorded after it, as a replay reads it.
    std::lock_guard order(*m_order);
    const bool ok = m_inner->Write(report, length);
    if (length <= 1) {
      if (!ok) m_trace->Event("write-error");
    } else if (ok) {
      m_trace->Sent(report + 1, length - 1);
    } else {
      m_trace->FailedWrite(report + 1, length - 1);
    }
    return ok;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    const HidReadStatus status = m_inner->Read(payload, capacity, received, timeoutMs);
    std::lock_guard order(*m_order);
    switch (status) {
      case HidReadStatus::Report:
        m_trace->Received(payload, *received);
        break;
      case HidReadStatus::Timeout:
        m_trace->Event("timeout", "ms", timeoutMs);
        break;
      case HidReadStatus::Failed:
        m_trace->Event("read-error");
        break;
    }
    return status;
  }

 private:
  std::unique_ptr<HidConnection> m_inner;
  std::shared_ptr<WireTrace> m_trace;
  std::shared_ptr<std::mutex> m_order;
};

class EventRecorder : public DeviceEventSink {
 public:
  EventRecorder(DeviceEventSink& target, std::shared_ptr<WireTrace> trace)
      : m_target(target), m_trace(std::move(trace)) {}

  void OnDeviceChange(uint32_t eventType, uintptr_t eventData) override {
    if ((eventType & 0xFFFF) == (kDeviceArrived & 0xFFFF)) m_trace->Event("arrival");
    if ((eventType & 0xFFFF) == (kDeviceRemoved & 0xFFFF)) m_trace->Event("removal");
    m_target.OnDeviceChange(eventType, eventData);
  }

 private:
  DeviceEventSink& m_target;
  std::shared_ptr<WireTrace> m_trace;
};

}  // namespace

TracingBackend::TracingBackend(std::unique_ptr<HidBackend> inner, std::shared_ptr<WireTrace> trace)
    : m_inner(std::move(inner)), m_trace(std::move(trace)) {}

std::vector<HidDeviceInfo> TracingBackend::Enumerate() {
  std::vector<HidDeviceInfo> devices = m_inner->Enumerate();
  std::lock_guard lock(m_mutex);
  m_seen = devices;
  return devices;
}

std::unique_ptr<HidConnection> TracingBackend::Open(const std::string& path, HidAccess access,
                                                    HidOpenError* error) {
  std::unique_ptr<HidConnection> connection = m_inner->Open(path, access, error);
  if (!connection) return nullptr;
  HidDeviceInfo device;
  device.path = path;
  {
    std::lock_guard lock(m_mutex);
    for (const HidDeviceInfo& seen : m_seen) {
      if (seen.path == path) device = seen;
    }
  }
  m_trace->Opened(device);
  return std::make_unique<TracingConnection>(std::move(connection), m_trace, m_order);
}

void TracingBackend::DispatchEvents(DeviceEventSink& sink) {
  EventRecorder recording(sink, m_trace);
  m_inner->DispatchEvents(recording);
}

// The returned sink holds a reference to target, so target must outlive it.
std::unique_ptr<DeviceEventSink> TracingBackend::RecordingSink(DeviceEventSink& target) {
  return std::make_unique<EventRecorder>(target, m_trace);
}
