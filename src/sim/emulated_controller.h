// An emulated controller: the device side of the update protocol, with a
// flash memory of its own and knobs that make it misbehave on purpose. It
// answers output reports with the input reports the real controller would
// send, and never touches the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "device/device_state.h"
#include "protocol/frames.h"
#include "sim/device_model.h"

struct ControllerConfig {
  uint16_t vendorId = kVendorId;
  uint16_t productId = kProductReportsVersion;
  uint32_t flashSize = 1 << 20;
  // Reported by CMD_GET_INFO; the controller itself does not protect it.
  uint32_t reservedSize = 0;
  uint32_t eraseUnitSize = 4096;
  // Version reply (product 0x3025 only). beta 0 is a release; otherwise
  // the reply carries beta in the low four bits of its flags byte, whose
  // bit 0 is the beta flag, so a beta number must be odd: 1, 3, ..., 15.
  bool singleNumberForm = false;
  uint8_t major = 1, minor = 0, single = 0;
  uint8_t beta = 0;
};

// Largest flash the emulation agrees to allocate.
constexpr uint32_t kMaxEmulatedFlashSize = 64u << 20;

// Status values of refused requests, so that a test can tell why.
namespace SimStatus {
constexpr uint16_t kDone = 0;
constexpr uint16_t kBadChecksum = 1;
constexpr uint16_t kOutOfRange = 2;
constexpr uint16_t kNoOpenBlock = 3;
constexpr uint16_t kBadRequest = 4;
constexpr uint16_t kUnknownCommand = 5;
constexpr uint16_t kInjected = 0x7F;  // a nack asked for by a fault knob
}  // namespace SimStatus

// The command field that REQUERY_PACKET carries in payload bytes 1-2, as
// the request log records it.
constexpr uint16_t kRequeryCommand = 0x1D00;

// "Every time" for the fault knobs that take a count.
constexpr uint32_t kAlways = UINT32_MAX;
// Matches every command in the fault knobs that take one.
constexpr uint16_t kAnyCommand = 0xFFFF;

// What goes wrong with one chosen request (see FaultAtRequest).
enum class RequestFault {
  LoseRequest,   // neither acted on nor answered
  LoseReply,     // acted on; the reply is lost
  OtherCommand,  // not acted on; answered "done" under another command's code
  Nack,          // refused with SimStatus::kInjected, not acted on
  Unplug,        // the controller leaves the bus instead of answering
  LateReply,     // acted on; the reply is ready only kLateReplyMs later
};

// Later than any read time-out a test sets, far shorter than the product's.
constexpr uint32_t kLateReplyMs = 20;

// One output report as the controller understood it.
struct ControllerRequest {
  uint16_t command = 0;
  // The frame's address; for CMD_WRITE_RECORD the address of the open
  // block (0 when none is open).
  uint32_t address = 0;
  // The frame's size field; 60 for CMD_WRITE_RECORD.
  uint32_t size = 0;
  uint8_t recordIndex = 0;  // CMD_WRITE_RECORD only

  bool operator==(const ControllerRequest&) const = default;
};

// A run of controller addresses: [first, first + size).
struct AddressRange {
  uint32_t first = 0;
  uint32_t size = 4096;
  bool Contains(uint32_t address) const {
    return address >= first && static_cast<uint64_t>(address) < uint64_t{first} + size;
  }
};

class EmulatedController : public DeviceModel {
 public:
  // Throws std::invalid_argument when the configuration cannot describe a
  // controller: a beta number that is even or above 15, a flash of 0 bytes
  // or above kMaxEmulatedFlashSize. An erase unit of 0 is allowed, since
  // hosts must cope with controllers that report one.
  explicit EmulatedController(const ControllerConfig& config = {});

  const ControllerConfig& Config() const { return m_config; }
  uint16_t VendorId() const override { return m_config.vendorId; }
  uint16_t ProductId() const override { return m_config.productId; }

  // Takes one output report: byte 0 the report id, bytes 1..64 the
  // payload (missing payload bytes count as 0).
  ControllerResponse HandleOutputReport(const uint8_t* report, size_t length) override;

  // Flash memory. Writes AND into the cells like NOR flash, so only an
  // erase brings bits back to 1.
  std::vector<uint8_t> Flash() const;
  // Sets bytes outright (no AND); bytes past the end of flash are dropped.
  void LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes);

  // The version it reports (the version fields of its configuration); a
  // finished update makes it the version the information record names.
  ControllerConfig Version() const;
  void SetVersion(const ControllerConfig& version);

  // After it has answered the finish command, it starts the firmware just
  // written, as a real controller does: it leaves the bus once that answer
  // is read and comes back at the same place, with the new version.
  void RestartAfterFinish(bool restart = true);

  bool Finished() const;
  bool HeadSaved() const;
  std::vector<uint32_t> InfoRecord() const;

  std::vector<ControllerRequest> Requests() const;
  void ClearRequests();

  // Fault knobs. Each call adds a rule; rules of different kinds combine.
  // A count of kAlways never runs out; other counts are spent by the
  // requests that the rule matches.

  // No reply to requests of command (kAnyCommand: all). When carriedOut,
  // the controller still acts on the request and only the reply is lost;
  // otherwise the request is lost as well.
  void DropReplies(uint16_t command, uint32_t times = kAlways, bool carriedOut = false);
  // The same, limited to requests inside range; a CMD_WRITE_RECORD counts
  // as inside when the block it continues was opened inside range.
  void DropRepliesIn(uint16_t command, AddressRange range, uint32_t times = kAlways,
                     bool carriedOut = false);
  // Refuses requests of command with SimStatus::kInjected, without acting.
  void Nack(uint16_t command, uint32_t times = 1);
  // CMD_BLOCK_CRC replies name the next block's address instead of the
  // requested one.
  void WrongBlockCrcAddress(uint32_t times = kAlways);
  // Replies become readable only after ms; a per-command delay wins over
  // the one for all replies.
  void SetReplyDelay(uint32_t ms);
  void SetReplyDelay(uint16_t command, uint32_t ms);
  // Before the reply to the next request of beforeCommand (kAnyCommand:
  // the next request), sends count done-replies of command that look left
  // over from earlier requests: their address field is 0xFFFFFFFF and they
  // carry no data.
  void QueueStaleReplies(uint16_t command, uint32_t count, uint16_t beforeCommand = kAnyCommand);
  // The k-th output report from now on (1 = the next one) is logged but not
  // acted on; its response says unplug and carries no reply. Fires once.
  void UnplugAfterRequest(uint32_t k);
  // The same at the next request of command, whichever it is. Fires once.
  void UnplugAtCommand(uint16_t command);
  // The k-th output report from now on (1 = the next one) meets fault,
  // whatever its command. Fires once; a later call replaces it.
  void FaultAtRequest(uint32_t k, RequestFault fault);
  void ClearFaults();

  // Sum of the reply delays this controller asked for, for benchmarks that
  // account latency without sleeping.
  uint64_t TotalReplyDelayUs() const;

 private:
  struct DropRule {
    uint16_t command;
    std::optional<AddressRange> range;
    uint32_t times;
    bool carriedOut;
  };
  struct NackRule {
    uint16_t command;
    uint32_t times;
  };
  struct StaleRule {
    uint16_t command;
    uint32_t count;
    uint16_t beforeCommand;
  };
  struct CommandDelay {
    uint16_t command;
    uint32_t ms;
  };

  // Acts on one request; no value when the controller stays silent.
  std::optional<Payload> Execute(const Payload& request, uint16_t command);
  Payload VersionReply() const;
  bool InFlash(uint32_t address, uint64_t count) const;

  ControllerConfig m_config;
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_flash;
  std::optional<uint32_t> m_openBlock;
  bool m_finished = false;
  bool m_headSaved = false;
  bool m_restartAfterFinish = false;
  std::vector<uint32_t> m_info;
  std::vector<ControllerRequest> m_requests;

  std::vector<DropRule> m_drops;
  std::vector<NackRule> m_nacks;
  std::vector<StaleRule> m_stale;
  std::vector<CommandDelay> m_commandDelays;
  uint32_t m_wrongCrcAddress = 0;
  uint32_t m_replyDelayMs = 0;
  uint32_t m_unplugCountdown = 0;  // 0: off
  std::optional<uint16_t> m_unplugAtCommand;
  uint32_t m_faultCountdown = 0;  // 0: off
  RequestFault m_fault = RequestFault::LoseRequest;
  uint64_t m_totalDelayUs = 0;
};
