// The 28-byte header that leads each section of a firmware image file.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct zq_firmware_header {
  uint16_t version;  // firmware version of the section
  uint16_t beta;     // 0 for a release
  uint32_t addr;     // controller address the section's data belongs at
  uint32_t size;     // data bytes that follow the header
  uint32_t pid;      // product type the image is made for
  uint8_t reserved1[4];
  uint8_t tag;  // format tag
  uint8_t reserved2[7];
};
#pragma pack(pop)

static_assert(sizeof(zq_firmware_header) == 28);
static_assert(offsetof(zq_firmware_header, tag) == 20);
// Headers are kept exactly as read from the file; the fields are then
// usable as they stand only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

constexpr size_t kHeaderSize = sizeof(zq_firmware_header);
constexpr uint32_t gamepad_type = 0x2031;  // the product type both families take
constexpr uint8_t kMinimumHeaderTag = 0xE1;

// The three section headers of an image, in file order.
using FirmwareHeaders = std::array<zq_firmware_header, 3>;

// Header 1 bytes 0 to 3: version in the low half, beta in the high half.
inline uint32_t VersionWord(const zq_firmware_header& header) {
  return static_cast<uint32_t>(header.version) | (static_cast<uint32_t>(header.beta) << 16);
}
