// Byte layouts of the packets exchanged with the controller: command
// frames sent in output reports and reply frames read from input reports.
// All multi-byte fields are little-endian; undefined bytes are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kPayloadSize = 64;
using Payload = std::array<uint8_t, kPayloadSize>;

constexpr uint8_t kFrameMarker = 5;

constexpr uint16_t CMD_WRITE_DATA = 3;
constexpr uint16_t CMD_ERASE = 4;
constexpr uint16_t CMD_FINISH = 7;
constexpr uint16_t CMD_WRITE_RECORD = 0x0B;
constexpr uint16_t CMD_GET_VERSION = 0x21;
constexpr uint16_t CMD_GET_INFO = 0xC1;
constexpr uint16_t CMD_SAVE_HEAD = 0xC2;
constexpr uint16_t CMD_BLOCK_CRC = 0xC3;
constexpr uint16_t CMD_SET_INFO = 0xC4;

// Offsets inside a command frame.
namespace CommandFrame {
constexpr size_t kMarker = 0;
constexpr size_t kCommand = 1;   // u16
constexpr size_t kReserved = 3;  // u16
constexpr size_t kLength = 5;    // u32, or u16 count + u16 CRC
constexpr size_t kCrc = 7;       // u16 in the CRC form
constexpr size_t kSize = 9;      // u32
constexpr size_t kAddress = 13;  // u32
constexpr size_t kData = 17;     // up to 46 bytes (47 for CMD_WRITE_DATA)
constexpr size_t kMaxData = 46;
constexpr size_t kMaxWriteData = 47;
}  // namespace CommandFrame

// Offsets inside a CMD_WRITE_RECORD frame, which has its own layout.
namespace RecordFrame {
constexpr size_t kIndex = 2;
constexpr size_t kSum = 3;
constexpr size_t kRecord = 4;
constexpr size_t kRecordSize = 60;
}  // namespace RecordFrame

// Offsets inside a reply frame.
namespace ReplyFrame {
constexpr size_t kLead = 0;
constexpr size_t kMarker = 1;
constexpr size_t kStatus = 2;    // u16, 0 = done
constexpr size_t kCommand = 4;   // u16
constexpr size_t kAddress = 14;  // u32
constexpr size_t kData = 18;     // up to 46 bytes
constexpr size_t kMaxData = 46;
}  // namespace ReplyFrame

// Offsets of the version reply, which is not a reply frame.
namespace VersionReply {
constexpr size_t kMajor = 4;
constexpr size_t kMinor = 5;
constexpr size_t kSingle = 6;
constexpr size_t kFlags = 7;  // high nibble 0x8: one-number form; bit 0: beta
}  // namespace VersionReply

// The requery packet sent while waiting for the version reply.
constexpr std::array<uint8_t, 6> REQUERY_PACKET = {0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A command frame in the plain length form: the length field holds the
// data count n (data capped at 46 bytes).
Payload BuildCommandFrame(uint16_t command, const uint8_t* data, size_t dataLength,
                          uint32_t address, uint32_t size, uint16_t reserved = 0);

// The same in the CRC form: bytes 5-6 hold n, bytes 7-8 the CRC of the n
// data bytes (0xFFFF without data).
Payload BuildCommandFrameCrc(uint16_t command, const uint8_t* data, size_t dataLength,
                             uint32_t address, uint32_t size, uint16_t reserved = 0);

// CMD_WRITE_DATA: up to 47 data bytes in bytes 17-63, CRC form.
Payload BuildWriteDataFrame(const uint8_t* data, size_t length, uint32_t address, uint32_t size);

// CMD_WRITE_RECORD: index and sum as their low 8 bits, then 60 bytes.
Payload BuildWriteRecordFrame(const uint8_t* record, uint32_t index, uint32_t sum);

// CMD_BLOCK_CRC: length 12, data = address, 4096, 0.
Payload BuildBlockCrcFrame(uint32_t size, uint32_t address);

// CMD_SET_INFO: bytes 5-6 = length, 7-8 = the given CRC, size = length.
Payload BuildSetInfoFrame(const uint8_t* data, size_t length, uint16_t crc);

// True when reply answers a request of the given command: lead byte 0,
// marker 5, status 0 and the command code.
bool ReplyMatches(const uint8_t* reply, uint16_t command);
