// A backend that passes everything to another and records what crosses
// the wire in a WireTrace: reports both ways, read time-outs and errors,
// arrivals and removals.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "device/wire_trace.h"

class TracingBackend : public HidBackend {
 public:
  TracingBackend(std::unique_ptr<HidBackend> inner, std::shared_ptr<WireTrace> trace);

  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override;
  bool RegisterNotification() override { return m_inner->RegisterNotification(); }
  void UnregisterNotification() override { m_inner->UnregisterNotification(); }
  HostWaitable EventWaitable() const override { return m_inner->EventWaitable(); }
  void DispatchEvents(DeviceEventSink& sink) override;

  HidBackend& Inner() { return *m_inner; }
  // For changes that reach the window another way (a window message): a
  // sink that records them and passes them on to target.
  std::unique_ptr<DeviceEventSink> RecordingSink(DeviceEventSink& target);

 private:
  std::unique_ptr<HidBackend> m_inner;
  std::shared_ptr<WireTrace> m_trace;
  std::mutex m_mutex;
  std::vector<HidDeviceInfo> m_seen;  // the last enumeration, for the ids of what is opened
  // Orders the records of writes and reads across connections.
  std::shared_ptr<std::mutex> m_order = std::make_shared<std::mutex>();
};
