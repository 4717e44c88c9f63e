// The narrow interface through which CHid reaches HID devices. One
// implementation talks to the kernel's hidraw nodes; another plugs in
// emulated controllers in-process. Nothing above this file knows which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/host_system.h"
#include "device/system_codes.h"

// One HID interface as enumeration sees it. Vendor and product come from
// the system's records, so enumerating never opens a device.
struct HidDeviceInfo {
  HidDeviceInfo() = default;
  HidDeviceInfo(std::string path, uint16_t vendorId, uint16_t productId, std::string port = {},
                std::string serial = {})
      : path(std::move(path)),
        vendorId(vendorId),
        productId(productId),
        port(std::move(port)),
        serial(std::move(serial)) {}

  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // Where it is plugged in, as the system names the physical USB port
  // ("1-1.3"), so that a controller pulled out and plugged in again is
  // known by its place; empty when the system does not tell.
  std::string port;
  std::string serial;  // the USB serial number; empty when it has none
  // The system's name for this one plugging in of the device, new at every
  // plug even where the node's path is reused; empty where the system gives
  // none.
  std::string instance;
};

enum class HidAccess { Read, Write, ReadWrite };

// Why an open failed; the access case is worth telling the user about.
enum class HidOpenError {
  None,
  NotFound,
  AccessDenied,
  Busy,  // held by another program, or refused for now
  Other,
};

enum class HidReadStatus {
  Report,   // one input report arrived
  Timeout,  // nothing arrived within the time-out
  Failed,   // the device is gone or the read itself failed
};

// An open device. Closing is destruction.
class HidConnection {
 public:
  virtual ~HidConnection() = default;

  // Writes one whole output report: byte 0 is the report id, the payload
  // follows. Returns true when the device took all of it.
  virtual bool Write(const uint8_t* report, size_t length) = 0;

  // Waits up to timeoutMs for one input report and copies at most
  // capacity bytes of its payload (without any report-id byte) to
  // payload. *received is set to the bytes copied on Report.
  virtual HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                             uint32_t timeoutMs) = 0;
};

// Receives device-change events; the dialog is the one sink.
class DeviceEventSink {
 public:
  virtual ~DeviceEventSink() = default;
  virtual void OnDeviceChange(uint32_t eventType, uintptr_t eventData) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // The HID interfaces present now, in the system's enumeration order.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;

  // Opens path; on failure returns null and, when error is given, says why.
  virtual std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                              HidOpenError* error) = 0;

  // Asks for arrival and removal events of HID interfaces. Without it,
  // only kDeviceNodesChanged is delivered. Returns false when refused.
  virtual bool RegisterNotification() = 0;
  virtual void UnregisterNotification() = 0;

  // Ready while device changes are pending, for the front end's event
  // loop; kNoWaitable when the backend has none (its changes then come as
  // window messages, or not at all).
  virtual HostWaitable EventWaitable() const = 0;

  // Delivers every pending change to sink: an arrival or removal event
  // (when registered) followed by kDeviceNodesChanged, one per change.
  virtual void DispatchEvents(DeviceEventSink& sink) = 0;
};
