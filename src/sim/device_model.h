// What stands behind an in-process device: something that takes output
// reports and says what the device answers. The emulated controller is
// one; a recorded trace played back is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/frames.h"

struct ControllerResponse {
  std::vector<Payload> replies;  // input report payloads, in order
  uint32_t delayMs = 0;          // before the replies can be read
  bool unplug = false;           // the controller left the bus
  // Faults played back from a trace: the write did not reach the
  // controller (nothing is read); one read fails after the replies; the
  // controller leaves once the replies are read (at once when there are
  // none), and with comesBack is plugged in again at the same path.
  bool writeFails = false;
  bool readFails = false;
  bool leavesAfterReplies = false;
  bool comesBack = false;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // Takes one output report: byte 0 the report id, then the payload.
  virtual ControllerResponse HandleOutputReport(const uint8_t* report, size_t length) = 0;
};
