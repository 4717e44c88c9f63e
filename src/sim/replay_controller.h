// A controller played back from a wire trace: while the program sends
// exactly the requests the trace recorded, in order, each is answered with
// the replies recorded after it (as late as they came, or at once), and a
// write, a read or the controller itself fails where the trace has it
// fail. At the first request that differs it answers nothing more, leaves
// the bus, and keeps what differed, so that a field trace becomes a test.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_model.h"

class ReplayController : public DeviceModel {
 public:
  // Reads a trace; null with the reason in *error when it is none. A last
  // line cut short (a crash while it was written) is left out.
  static std::shared_ptr<ReplayController> Load(const std::string& path, bool fast,
                                                std::string* error);
  // The same for a trace's text; name stands for the file in messages.
  static std::shared_ptr<ReplayController> Parse(const std::string& text, const std::string& name,
                                                 bool fast, std::string* error);

  uint16_t VendorId() const override { return m_vendorId; }
  uint16_t ProductId() const override { return m_productId; }
  ControllerResponse HandleOutputReport(const uint8_t* report, size_t length) override;

  // Where the trace was recorded ("/dev/hidraw0"); empty when it did not say.
  const std::string& RecordedPath() const { return m_path; }
  size_t RequestCount() const { return m_exchanges.size(); }
  // The requests in the order recorded, failed writes among them.
  const Payload& RecordedRequest(size_t index) const { return m_exchanges.at(index).request; }
  // "replay diverged at request N: the trace has ..., the program sent ...",
  // once the program sent something else; empty otherwise.
  std::string Divergence() const;
  // At the end of a run: the divergence, or "... the program sent no more
  // requests" when it stopped before the trace did; empty only when it
  // sent every recorded request. Writes the recorded program tried after
  // its controller had left are not asked for: how many there were
  // depends on when that program noticed.
  std::string Mismatch() const;

  struct Exchange {
    Payload request{};
    std::vector<Payload> replies;
    uint32_t delayMs = 0;  // from the request to its first reply
    bool crossed = true;   // false: the write failed
    bool readFails = false;
    bool leaves = false;     // the controller left after this request and its replies
    bool comesBack = false;  // ... and was plugged in again
    bool whileGone = false;  // written after the controller had left
  };

 private:
  class Reader;
  ReplayController() = default;

  uint16_t m_vendorId = 0;
  uint16_t m_productId = 0;
  std::string m_path;
  bool m_fast = false;
  // A deque: a large trace grows it without copying what it holds.
  std::deque<Exchange> m_exchanges;
  mutable std::mutex m_mutex;
  size_t m_next = 0;
  std::string m_divergence;
};

// "command 0xc3 (block CRC) at 0x00001000, size 4096": a request as a
// person reads it.
std::string DescribeRequest(const Payload& request);
