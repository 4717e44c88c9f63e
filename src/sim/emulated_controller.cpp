#include "sim/emulated_controller.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "protocol/checksum.h"

namespace {

// How the host cuts a 4096-byte block: a 47-byte piece that opens it, 67
// records of 60 bytes, and a 29-byte piece at offset 4067 that closes it.
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kOpeningPieceSize = 47;
constexpr uint32_t kRecordsPerBlock = 67;
constexpr uint32_t kClosingPieceOffset = kOpeningPieceSize + kRecordsPerBlock * 60;
constexpr uint32_t kCrcRequestLength = 12;
constexpr uint32_t kStaleAddress = 0xFFFFFFFF;

Payload MakeReply(uint16_t status, uint16_t command, uint32_t address) {
  Payload reply{};
  reply[ReplyFrame::kLead] = 0;
  reply[ReplyFrame::kMarker] = kFrameMarker;
  PutU16(&reply[ReplyFrame::kStatus], status);
  PutU16(&reply[ReplyFrame::kCommand], command);
  PutU32(&reply[ReplyFrame::kAddress], address);
  return reply;
}

bool IsRequery(const Payload& request) {
  // Compares only the six defined bytes; the rest of the payload is ignored.
  return std::equal(REQUERY_PACKET.begin(), REQUERY_PACKET.end(), request.begin());
}

bool Matches(uint16_t ruleCommand, uint16_t command) {
  return ruleCommand == kAnyCommand || ruleCommand == command;
}

// Spends one use of a counted rule; kAlways is never spent.
void Spend(uint32_t* times) {
  if (*times != kAlways) --*times;
}

}  // namespace

EmulatedController::EmulatedController(const ControllerConfig& config) : m_config(config) {
  if (config.flashSize == 0 || config.flashSize > kMaxEmulatedFlashSize) {
    throw std::invalid_argument("emulated controller: flash size " +
                                std::to_string(config.flashSize) + " is not between 1 and " +
                                std::to_string(kMaxEmulatedFlashSize) + " bytes");
  }
  // Bit 0 of the flags byte is both the beta flag and part of the number: beta 2 would go out with
  // the flag clear, and 17 would lose its fifth bit.
  if (config.beta != 0 && (config.beta % 2 == 0 || config.beta > 15)) {
    throw std::invalid_argument("emulated controller: beta number " + std::to_string(config.beta) +
                                " cannot be sent; it must be odd and at most 15");
  }
  // Starts with erased cells, since writes can only clear bits.
  m_flash.assign(config.flashSize, 0xFF);
}

ControllerResponse EmulatedController::HandleOutputReport(const uint8_t* report, size_t length) {
  Payload request{};
  if (report != nullptr && length > 1) {
    std::memcpy(request.data(), report + 1, std::min(length - 1, kPayloadSize));
  }

  std::lock_guard lock(m_mutex);
  const bool isRecord = request[0] == kFrameMarker && request[1] == CMD_WRITE_RECORD;
  ControllerRequest logged;
  if (isRecord) {
    logged.command = CMD_WRITE_RECORD;
    logged.address = m_openBlock.value_or(0);
    logged.size = RecordFrame::kRecordSize;
    logged.recordIndex = request[RecordFrame::kIndex];
  } else {
    logged.command = GetU16(&request[CommandFrame::kCommand]);
    logged.address = GetU32(&request[CommandFrame::kAddress]);
    logged.size = GetU32(&request[CommandFrame::kSize]);
  }
  m_requests.push_back(logged);

  ControllerResponse response;
  if (m_unplugCountdown > 0 && --m_unplugCountdown == 0) {
    response.unplug = true;
    return response;
  }
  if (m_unplugAtCommand == logged.command) {
    m_unplugAtCommand.reset();
    response.unplug = true;
    return response;
  }
  std::optional<RequestFault> fault;
  if (m_faultCountdown > 0 && --m_faultCountdown == 0) fault = m_fault;
  if (fault == RequestFault::Unplug) {
    response.unplug = true;
    return response;
  }
  if (fault == RequestFault::LoseRequest) return response;

  for (auto it = m_stale.begin(); it != m_stale.end();) {
    if (!Matches(it->beforeCommand, logged.command)) {
      ++it;
      continue;
    }
    for (uint32_t i = 0; i < it->count; ++i) {
      response.replies.push_back(MakeReply(SimStatus::kDone, it->command, kStaleAddress));
    }
    it = m_stale.erase(it);
  }

  // A record with no open block belongs to no block, so no range holds it.
  const bool hasAddress = !isRecord || m_openBlock.has_value();
  const DropRule* drop = nullptr;
  for (DropRule& rule : m_drops) {
    if (rule.times == 0 || !Matches(rule.command, logged.command)) continue;
    if (rule.range && !(hasAddress && rule.range->Contains(logged.address))) continue;
    Spend(&rule.times);
    drop = &rule;
    break;
  }

  std::optional<Payload> reply;
  if (fault == RequestFault::OtherCommand) {
    const uint16_t other = logged.command == CMD_ERASE ? CMD_BLOCK_CRC : CMD_ERASE;
    response.replies.push_back(MakeReply(SimStatus::kDone, other, isRecord ? 0 : logged.address));
  } else if (fault == RequestFault::Nack) {
    response.replies.push_back(
        MakeReply(SimStatus::kInjected, logged.command, isRecord ? 0 : logged.address));
  } else if (fault == RequestFault::LoseReply) {
    Execute(request, logged.command);
  } else if (drop == nullptr || drop->carriedOut) {
    auto nack = std::find_if(m_nacks.begin(), m_nacks.end(), [&](const NackRule& rule) {
      return rule.times != 0 && Matches(rule.command, logged.command);
    });
    if (nack != m_nacks.end()) {
      Spend(&nack->times);
      reply = MakeReply(SimStatus::kInjected, logged.command, isRecord ? 0 : logged.address);
    } else {
      reply = Execute(request, logged.command);
    }
  }
  if (reply && drop == nullptr) response.replies.push_back(*reply);
  if (m_restartAfterFinish && logged.command == CMD_FINISH && reply && drop == nullptr &&
      GetU16(&(*reply)[ReplyFrame::kStatus]) == SimStatus::kDone) {
    response.leavesAfterReplies = true;
    response.comesBack = true;
  }

  response.delayMs = m_replyDelayMs;
  for (const CommandDelay& delay : m_commandDelays) {
    if (delay.command == logged.command) response.delayMs = delay.ms;
  }
  if (fault == RequestFault::LateReply) response.delayMs = kLateReplyMs;
  if (!response.replies.empty()) m_totalDelayUs += uint64_t{response.delayMs} * 1000;
  return response;
}

std::optional<Payload> EmulatedController::Execute(const Payload& rq, uint16_t command) {
  if (command == CMD_WRITE_RECORD && rq[0] == kFrameMarker) {
    const uint8_t index = rq[RecordFrame::kIndex];
    uint16_t status = SimStatus::kDone;
    if (Sum8(&rq[RecordFrame::kRecord], RecordFrame::kRecordSize) != rq[RecordFrame::kSum]) {
      status = SimStatus::kBadChecksum;
    } else if (!m_openBlock) {
      status = SimStatus::kNoOpenBlock;
    } else {
      const uint64_t target =
          uint64_t{*m_openBlock} + kOpeningPieceSize + uint64_t{RecordFrame::kRecordSize} * index;
      if (index >= kRecordsPerBlock || !InFlash(static_cast<uint32_t>(target), 60)) {
        status = SimStatus::kOutOfRange;
      } else {
        for (size_t i = 0; i < RecordFrame::kRecordSize; ++i) {
          m_flash[target + i] &= rq[RecordFrame::kRecord + i];
        }
      }
    }
    return MakeReply(status, CMD_WRITE_RECORD, 0);
  }

  if (IsRequery(rq)) {
    if (m_config.productId != kProductReportsVersion) return std::nullopt;
    return VersionReply();
  }

  const uint32_t address = GetU32(&rq[CommandFrame::kAddress]);
  const uint32_t size = GetU32(&rq[CommandFrame::kSize]);
  const uint16_t count = GetU16(&rq[CommandFrame::kLength]);
  const uint16_t crc = GetU16(&rq[CommandFrame::kCrc]);
  const uint8_t* data = &rq[CommandFrame::kData];
  Payload reply = MakeReply(SimStatus::kDone, command, address);
  auto refuse = [&](uint16_t status) {
    PutU16(&reply[ReplyFrame::kStatus], status);
    return reply;
  };
  if (rq[CommandFrame::kMarker] != kFrameMarker) return refuse(SimStatus::kBadRequest);

  switch (command) {
    case CMD_ERASE:
      if (count != 0 || crc != 0xFFFF) return refuse(SimStatus::kBadChecksum);
      if (!InFlash(address, size)) return refuse(SimStatus::kOutOfRange);
      std::fill_n(m_flash.begin() + address, size, 0xFF);
      return reply;

    case CMD_WRITE_DATA:
      if (count == 0 || count > CommandFrame::kMaxWriteData) return refuse(SimStatus::kBadRequest);
      if (Crc16Modbus(data, count) != crc) return refuse(SimStatus::kBadChecksum);
      if (!InFlash(address, count)) return refuse(SimStatus::kOutOfRange);
      for (size_t i = 0; i < count; ++i) m_flash[address + i] &= data[i];
      // Records name no address: they continue the block that the last
      // opening piece started, until its closing piece arrives.
      if (m_openBlock && uint64_t{address} == uint64_t{*m_openBlock} + kClosingPieceOffset) {
        m_openBlock.reset();
      } else {
        m_openBlock = address;
      }
      return reply;

    case CMD_BLOCK_CRC: {
      if (GetU32(&rq[CommandFrame::kLength]) != kCrcRequestLength || GetU32(&data[0]) != address ||
          GetU32(&data[4]) != kBlockSize) {
        return refuse(SimStatus::kBadRequest);
      }
      // Beyond the end of flash the controller reads erased cells.
      std::vector<uint8_t> block(kBlockSize, 0xFF);
      if (address < m_flash.size()) {
        const size_t n = std::min<size_t>(kBlockSize, m_flash.size() - address);
        std::copy_n(m_flash.begin() + address, n, block.begin());
      }
      PutU16(&reply[ReplyFrame::kData], Crc16Modbus(block.data(), kBlockSize));
      if (m_wrongCrcAddress != 0) {
        Spend(&m_wrongCrcAddress);
        PutU32(&reply[ReplyFrame::kAddress], address + kBlockSize);
      }
      return reply;
    }

    case CMD_GET_INFO:
      PutU32(&reply[ReplyFrame::kData + 0], m_config.reservedSize);
      PutU32(&reply[ReplyFrame::kData + 4], m_config.flashSize);
      PutU32(&reply[ReplyFrame::kData + 8], 0);
      PutU32(&reply[ReplyFrame::kData + 12], m_config.eraseUnitSize);
      return reply;

    case CMD_SAVE_HEAD:
      m_headSaved = true;
      return reply;

    case CMD_FINISH:
      m_finished = true;
      // It starts the firmware just written, which tells its own version.
      if (m_info.size() == 4) {
        m_config.singleNumberForm = false;
        m_config.major = static_cast<uint8_t>(m_info[1]);
        m_config.minor = static_cast<uint8_t>(m_info[3]);
        m_config.beta = static_cast<uint8_t>((m_info[1] >> 16) & 0x0F);
      } else if (m_info.size() == 2) {
        m_config.singleNumberForm = true;
        m_config.single = static_cast<uint8_t>(m_info[1]);
        m_config.beta = static_cast<uint8_t>((m_info[1] >> 16) & 0x0F);
      }
      return reply;

    case CMD_SET_INFO: {
      if ((count != 8 && count != 16) || size != count) return refuse(SimStatus::kBadRequest);
      if (Crc16Modbus(data, count) != crc) return refuse(SimStatus::kBadChecksum);
      m_info.clear();
      for (size_t i = 0; i < count; i += 4) m_info.push_back(GetU32(&data[i]));
      return reply;
    }

    case CMD_GET_VERSION:
      if (m_config.productId != kProductReportsVersion) return std::nullopt;
      return VersionReply();

    default:
      return refuse(SimStatus::kUnknownCommand);
  }
}

Payload EmulatedController::VersionReply() const {
  // Fills the numbers of both forms; the flags tell the host which to read. One-number form with
  // beta 3 gives 0x83, which ParseVersionReply splits into 0x80 and 3.
  Payload reply{};
  reply[VersionReply::kMajor] = m_config.major;
  reply[VersionReply::kMinor] = m_config.minor;
  reply[VersionReply::kSingle] = m_config.single;
  // The beta number is odd, so its low bit doubles as the beta flag.
  reply[VersionReply::kFlags] =
      static_cast<uint8_t>((m_config.singleNumberForm ? 0x80 : 0x00) | (m_config.beta & 0x0F));
  return reply;
}

bool EmulatedController::InFlash(uint32_t address, uint64_t count) const {
  // The 64-bit sum cannot wrap: address 0xFFFFFFFF with count 2 gives 4294967297, not 1. A count
  // of 0 at the very end of flash passes.
  return uint64_t{address} + count <= m_flash.size();
}

std::vector<uint8_t> EmulatedController::Flash() const {
  // Returns a copy made under the lock, so the caller's bytes do not change with later requests.
  std::lock_guard lock(m_mutex);
  return m_flash;
}

void EmulatedController::LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(m_mutex);
  if (address >= m_flash.size()) return;
  const size_t n = std::min(bytes.size(), m_flash.size() - address);
  std::copy_n(bytes.begin(), n, m_flash.begin() + address);
}

bool EmulatedController::Finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

bool EmulatedController::HeadSaved() const {
  std::lock_guard lock(m_mutex);
  return m_headSaved;
}

std::vector<uint32_t> EmulatedController::InfoRecord() const {
  std::lock_guard lock(m_mutex);
  return m_info;
}

std::vector<ControllerRequest> EmulatedController::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void EmulatedController::ClearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

void EmulatedController::DropReplies(uint16_t command, uint32_t times, bool carriedOut) {
  std::lock_guard lock(m_mutex);
  m_drops.push_back({command, std::nullopt, times, carriedOut});
}

void EmulatedController::DropRepliesIn(uint16_t command, AddressRange range, uint32_t times,
                                       bool carriedOut) {
  std::lock_guard lock(m_mutex);
  m_drops.push_back({command, range, times, carriedOut});
}

void EmulatedController::Nack(uint16_t command, uint32_t times) {
  std::lock_guard lock(m_mutex);
  m_nacks.push_back({command, times});
}

void EmulatedController::WrongBlockCrcAddress(uint32_t times) {
  std::lock_guard lock(m_mutex);
  // Replaces the remaining count instead of adding a rule; 0 turns the knob off.
  m_wrongCrcAddress = times;
}

void EmulatedController::SetReplyDelay(uint32_t ms) {
  std::lock_guard lock(m_mutex);
  m_replyDelayMs = ms;
}

void EmulatedController::SetReplyDelay(uint16_t command, uint32_t ms) {
  std::lock_guard lock(m_mutex);
  // Removes the older entry first, so the latest delay for a command is the one that counts.
  std::erase_if(m_commandDelays, [&](const CommandDelay& d) { return d.command == command; });
  m_commandDelays.push_back({command, ms});
}

void EmulatedController::QueueStaleReplies(uint16_t command, uint32_t count,
                                           uint16_t beforeCommand) {
  std::lock_guard lock(m_mutex);
  m_stale.push_back({command, count, beforeCommand});
}

void EmulatedController::UnplugAfterRequest(uint32_t k) {
  std::lock_guard lock(m_mutex);
  // Restarts the count from this call; 0 disarms it.
  m_unplugCountdown = k;
}

void EmulatedController::UnplugAtCommand(uint16_t command) {
  std::lock_guard lock(m_mutex);
  m_unplugAtCommand = command;
}

void EmulatedController::FaultAtRequest(uint32_t k, RequestFault fault) {
  std::lock_guard lock(m_mutex);
  m_faultCountdown = k;
  m_fault = fault;
}

void EmulatedController::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_drops.clear();
  m_nacks.clear();
  m_stale.clear();
  m_commandDelays.clear();
  m_wrongCrcAddress = 0;
  m_replyDelayMs = 0;
  m_unplugCountdown = 0;
  m_unplugAtCommand.reset();
  m_faultCountdown = 0;
}

uint64_t EmulatedController::TotalReplyDelayUs() const {
  std::lock_guard lock(m_mutex);
  return m_totalDelayUs;
}

void EmulatedController::RestartAfterFinish(bool restart) {
  std::lock_guard lock(m_mutex);
  m_restartAfterFinish = restart;
}

ControllerConfig EmulatedController::Version() const {
  std::lock_guard lock(m_mutex);
  return m_config;
}

void EmulatedController::SetVersion(const ControllerConfig& version) {
  std::lock_guard lock(m_mutex);
  m_config.singleNumberForm = version.singleNumberForm;
  m_config.major = version.major;
  m_config.minor = version.minor;
  m_config.single = version.single;
  m_config.beta = static_cast<uint8_t>(version.beta & 0x0F);
}
