/*
 * Computes the packet checksums: a CRC-16 in a table-driven and a bitwise form, and a byte sum.
 * The table is built at compile time, so it needs no initialisation order.
 */
#include "protocol/checksum.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte);
    // Byte 0x80 shifts down to 1 in seven steps; the eighth drops that bit and leaves 0xA001.
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t Crc16Modbus(const uint8_t* data, int32_t count) {
  uint16_t crc = 0xFFFF;
  for (int32_t i = 0; i < count; ++i) {
    // The low byte of crc, mixed with the data byte, picks the entry that replaces eight
    // single-bit steps.
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

uint16_t Crc16ModbusBitwise(const uint8_t* data, int32_t count) {
  static constexpr uint16_t kStep[2] = {0x0000, 0xA001};
  uint16_t crc = 0xFFFF;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The lowest bits of b and crc decide the step: when they differ, 0xA001 is mixed in.
      crc = static_cast<uint16_t>((crc >> 1) ^ kStep[(b ^ crc) & 1]);
      b = static_cast<uint8_t>(b >> 1);
    }
  }
  return crc;
}

uint8_t Sum8(const uint8_t* data, uint16_t count) {
  uint8_t sum = 0;
  for (uint16_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}
