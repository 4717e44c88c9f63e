/*
 * Lays out each section as a 28-byte little-endian header followed directly by its data, and can
 * write the result to disk. Section contents come from a seeded generator, so equal arguments give
 * equal images. No state is kept between calls.
 */
#include "image_builder.h"

#include <fstream>

namespace {

// Appends the low byte first: 0x40000 in 4 bytes becomes 00 00 04 00. Keep bytes at 4 or less,
// since shifting by 32 is undefined.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BuildImage(const std::vector<SectionSpec>& sections) {
  std::vector<uint8_t> image;
  for (const SectionSpec& section : sections) {
    PutLe(image, section.version, 2);
    PutLe(image, section.beta, 2);
    PutLe(image, section.addr, 4);
    // An override changes only this field; the data below is still appended in full.
    PutLe(image, section.overrideSize ? section.size : static_cast<uint32_t>(section.data.size()),
          4);
    PutLe(image, section.pid, 4);
    PutLe(image, 0, 4);
    image.push_back(section.tag);
    PutLe(image, 0, 4);
    PutLe(image, 0, 3);
    image.insert(image.end(), section.data.begin(), section.data.end());
  }
  return image;
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  // The added constant keeps seed 0 from giving a zero state, which the xor-shifts could never
  // leave.
  uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<uint8_t>(state);
  }
  return bytes;
}

SectionSpec PatternSection(uint16_t version, uint32_t addr, uint32_t size, uint32_t seed) {
  SectionSpec s;
  s.version = version;
  s.addr = addr;
  s.data = PatternBytes(size, seed);
  return s;
}

std::vector<uint8_t> BuildSampleImage(uint32_t s1Size, uint32_t s2Size, uint32_t s2Address) {
  SectionSpec one;
  one.version = 1;
  one.data = PatternBytes(s1Size, 1);
  SectionSpec two;
  two.version = 6;
  two.addr = s2Address;
  two.data = PatternBytes(s2Size, 2);
  return BuildImage({one, two});
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this covers both steps.
  return static_cast<bool>(out);
}
