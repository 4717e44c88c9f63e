/*
 * Builds the 64-byte command packets and recognises the replies to them. Except for the record
 * builder, which has its own layout, the builders start from one zero-filled header, cap the data,
 * fill the length fields and copy the data in. Nothing here keeps state or sends anything.
 */
#include "protocol/frames.h"

#include <algorithm>
#include <cstring>

#include "protocol/checksum.h"

namespace {

// Leaves bytes 5-8 at zero, because their layout depends on the length form the calling builder
// uses.
Payload FrameHeader(uint16_t command, uint32_t address, uint32_t size, uint16_t reserved) {
  Payload frame{};
  frame[CommandFrame::kMarker] = kFrameMarker;
  PutU16(&frame[CommandFrame::kCommand], command);
  PutU16(&frame[CommandFrame::kReserved], reserved);
  PutU32(&frame[CommandFrame::kSize], size);
  PutU32(&frame[CommandFrame::kAddress], address);
  return frame;
}

}  // namespace

Payload BuildCommandFrame(uint16_t command, const uint8_t* data, size_t dataLength,
                          uint32_t address, uint32_t size, uint16_t reserved) {
  Payload frame = FrameHeader(command, address, size, reserved);
  const size_t n = std::min(dataLength, CommandFrame::kMaxData);
  // With n at most 46 the upper half of this u32 stays zero, so bytes 7-8 are 0 where the CRC form
  // has its checksum.
  PutU32(&frame[CommandFrame::kLength], static_cast<uint32_t>(n));
  if (data != nullptr && n > 0) std::memcpy(&frame[CommandFrame::kData], data, n);
  return frame;
}

Payload BuildCommandFrameCrc(uint16_t command, const uint8_t* data, size_t dataLength,
                             uint32_t address, uint32_t size, uint16_t reserved) {
  Payload frame = FrameHeader(command, address, size, reserved);
  // A null pointer counts as no data whatever dataLength says, so the length field, the CRC and
  // the copy agree on n = 0.
  const size_t n = data != nullptr ? std::min(dataLength, CommandFrame::kMaxData) : 0;
  PutU16(&frame[CommandFrame::kLength], static_cast<uint16_t>(n));
  PutU16(&frame[CommandFrame::kCrc], Crc16Modbus(data, static_cast<int32_t>(n)));
  if (n > 0) std::memcpy(&frame[CommandFrame::kData], data, n);
  return frame;
}

Payload BuildWriteDataFrame(const uint8_t* data, size_t length, uint32_t address, uint32_t size) {
  Payload frame = FrameHeader(CMD_WRITE_DATA, address, size, 0);
  const size_t n = std::min(length, CommandFrame::kMaxWriteData);
  PutU16(&frame[CommandFrame::kLength], static_cast<uint16_t>(n));
  PutU16(&frame[CommandFrame::kCrc], Crc16Modbus(data, static_cast<int32_t>(n)));
  if (n > 0) std::memcpy(&frame[CommandFrame::kData], data, n);
  return frame;
}

Payload BuildWriteRecordFrame(const uint8_t* record, uint32_t index, uint32_t sum) {
  Payload frame{};
  frame[0] = kFrameMarker;
  frame[1] = static_cast<uint8_t>(CMD_WRITE_RECORD);
  frame[RecordFrame::kIndex] = static_cast<uint8_t>(index);
  frame[RecordFrame::kSum] = static_cast<uint8_t>(sum);
  // Copies a full 60 bytes without a length to check, so record must point at that many; 4 + 60
  // fills the payload.
  std::memcpy(&frame[RecordFrame::kRecord], record, RecordFrame::kRecordSize);
  return frame;
}

Payload BuildBlockCrcFrame(uint32_t size, uint32_t address) {
  uint8_t data[12] = {};
  PutU32(&data[0], address);
  PutU32(&data[4], 4096);
  return BuildCommandFrame(CMD_BLOCK_CRC, data, sizeof data, address, size);
}

Payload BuildSetInfoFrame(const uint8_t* data, size_t length, uint16_t crc) {
  const size_t n = std::min(length, CommandFrame::kMaxData);
  Payload frame = FrameHeader(CMD_SET_INFO, 0, static_cast<uint32_t>(n), 0);
  PutU16(&frame[CommandFrame::kLength], static_cast<uint16_t>(n));
  PutU16(&frame[CommandFrame::kCrc], crc);
  if (n > 0) std::memcpy(&frame[CommandFrame::kData], data, n);
  return frame;
}

bool ReplyMatches(const uint8_t* reply, uint16_t command) {
  // The address is not compared, so a leftover reply to an earlier request of the same command
  // matches too. Reads the first 6 bytes of reply.
  return reply[ReplyFrame::kLead] == 0 && reply[ReplyFrame::kMarker] == kFrameMarker &&
         GetU16(&reply[ReplyFrame::kStatus]) == 0 &&
         GetU16(&reply[ReplyFrame::kCommand]) == command;
}
