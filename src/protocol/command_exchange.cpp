#include "protocol/command_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/device_state.h"
#include "device/hid.h"
#include "device/timing.h"
#include "protocol/checksum.h"
#include "protocol/frames.h"

namespace {

// Bytes of a plain command frame that carry something: header and data.
uint8_t UsedLength(size_t dataLength, const uint8_t* data) {
  // Null data counts as no data whatever dataLength says, and longer data is capped at what the
  // frame holds.
  const size_t n = data != nullptr ? std::min(dataLength, CommandFrame::kMaxData) : 0;
  return static_cast<uint8_t>(CommandFrame::kData + n);
}

}  // namespace

CommandExchange::CommandExchange(CHid& hid) : CommandExchange(hid, hid.Channel()) {}

CommandExchange::CommandExchange(CHid& hid, std::shared_ptr<ReportChannel> channel)
    : m_hid(hid), m_channel(std::move(channel)) {}

bool CommandExchange::ControllerGone() const {
  return m_channel->Lost();
}

uint32_t CommandExchange::Read() {
  return m_channel->ReadReport(g_RecvData, sizeof g_RecvData, m_hid.m_dwReadTimeout.load());
}

int CommandExchange::SendCommand(const uint8_t* data, size_t dataLength, uint32_t address,
                                 uint32_t size, uint16_t command, uint16_t reserved) {
  const Payload frame =
      BuildCommandFrame(command, data, data != nullptr ? dataLength : 0, address, size, reserved);
  return m_channel->WriteReport(frame.data(), UsedLength(dataLength, data));
}

int CommandExchange::SendCommandCrc(const uint8_t* data, size_t dataLength, uint32_t address,
                                    uint32_t size, uint16_t command, uint16_t reserved) {
  const Payload frame = BuildCommandFrameCrc(command, data, dataLength, address, size, reserved);
  return m_channel->WriteReport(frame.data(), UsedLength(dataLength, data));
}

bool CommandExchange::MatchReply(uint16_t command) {
  return Read() == kReadArrived && ReplyMatches(g_RecvData, command);
}

bool CommandExchange::ReadUntilMatch(uint16_t command, int budget) {
  // A read that times out or brings another command's reply uses up one of the budget just the
  // same.
  for (int read = 0; read < budget; ++read) {
    if (MatchReply(command)) return true;
  }
  return false;
}

int CommandExchange::DiscardPendingReplies() {
  return m_channel->DiscardPendingReports(256);
}

int CommandExchange::EraseBlock(uint32_t address, uint32_t size) {
  // A send that reports 0 ends here, sparing the caller the wait of up to 15 reads.
  if (SendCommandCrc(nullptr, 0, address, size, CMD_ERASE) == 0) return 0;
  return ReadUntilMatch(CMD_ERASE, kEraseReadBudget) ? 1 : 0;
}

int CommandExchange::WriteData(const uint8_t* data, uint32_t address, uint32_t length,
                               uint32_t size) {
  const Payload frame = BuildWriteDataFrame(data, length, address, size);
  m_channel->WriteReportWithId(frame.data(), 0, kPayloadSize);
  return ReadUntilMatch(CMD_WRITE_DATA, kWriteReadBudget) ? 1 : 0;
}

int CommandExchange::WriteRecord(const uint8_t* record, uint32_t index, uint32_t sum) {
  const Payload frame = BuildWriteRecordFrame(record, index, sum);
  m_channel->WriteReportWithId(frame.data(), 0, kPayloadSize);
  return ReadUntilMatch(CMD_WRITE_RECORD, kWriteReadBudget) ? 1 : 0;
}

int CommandExchange::FinishUpdate() {
  // A removal anywhere wakes the wait; if it was this controller, the wait
  // ends and nothing goes to one plugged in its place.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(GetProtocolTiming().finishDelayMs);
  uint32_t left = GetProtocolTiming().finishDelayMs;
  m_channel->DiscardPendingReports(256);  // gone already: nothing to wait for
  if (ControllerGone()) return 0;
  while (ProtocolSleep(left)) {
    m_channel->DiscardPendingReports(256);
    if (ControllerGone()) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    left = static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
  }
  if (SendCommand(nullptr, 0, 0, 0, CMD_FINISH) == 0) return 0;
  return ReadUntilMatch(CMD_FINISH, kEndReadBudget) ? 1 : 0;
}

bool CommandExchange::Transact(uint16_t command, const uint8_t* data, size_t dataLength,
                               uint32_t address, uint32_t size, uint8_t* output,
                               size_t outputLength, uint32_t delayMs) {
  // Only the low byte of command is sent and matched: 0x0105 goes out as 0x05 and waits for the
  // reply to 0x05.
  const uint16_t code = static_cast<uint8_t>(command);
  SendCommand(data, dataLength, address, size, code);
  ProtocolSleep(delayMs);
  if (!MatchReply(code)) return false;
  // Copies at most kMaxData bytes, so a larger output keeps its old contents past that point. On
  // failure output is untouched.
  if (output != nullptr) {
    std::memcpy(output, &g_RecvData[ReplyFrame::kData],
                std::min(outputLength, ReplyFrame::kMaxData));
  }
  return true;
}

bool CommandExchange::CheckBlockCrc(uint32_t size, uint32_t address, uint16_t expectedCrc,
                                    uint32_t delayMs) {
  uint16_t crc = 0;
  // With a budget of 1, a reply for another address already counts as failure.
  return ReadBlockCrc(size, address, delayMs, 1, &crc) && crc == expectedCrc;
}

bool CommandExchange::ReadBlockCrc(uint32_t size, uint32_t address, uint32_t delayMs, int budget,
                                   uint16_t* crc) {
  const Payload frame = BuildBlockCrcFrame(size, address);
  m_channel->WriteReportWithId(frame.data(), 0, kPayloadSize);
  ProtocolSleep(delayMs);
  for (int read = 0; read < budget; ++read) {
    if (MatchReply(CMD_BLOCK_CRC) && GetU32(&g_RecvData[ReplyFrame::kAddress]) == address) {
      *crc = GetU16(&g_RecvData[ReplyFrame::kData]);
      return true;
    }
  }
  return false;
}

bool CommandExchange::SetInfo(const uint8_t* data, uint16_t crc, uint32_t length) {
  const Payload frame = BuildSetInfoFrame(data, length, crc);
  if (m_channel->WriteReportWithId(frame.data(), 0, kPayloadSize) == 0) return false;
  return ReadUntilMatch(CMD_SET_INFO, kEndReadBudget);
}

int CommandExchange::SendVersionQuery(const std::function<void()>& beginWaitCursor) {
  if (beginWaitCursor) beginWaitCursor();
  Payload frame{};
  frame[CommandFrame::kMarker] = kFrameMarker;
  PutU16(&frame[CommandFrame::kCommand], CMD_GET_VERSION);
  return m_channel->WriteReportWithId(frame.data(), 0, kPayloadSize) != 0 ? 1 : -1;
}

int CommandExchange::SendRequery() {
  return m_channel->WriteReport(REQUERY_PACKET.data(), static_cast<uint8_t>(REQUERY_PACKET.size()));
}
