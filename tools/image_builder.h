// Builds firmware image files: the sample image of the build, the fixtures
// of the tests, and images for trying the program on the emulated
// controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SectionSpec {
  uint16_t version = 1;
  uint16_t beta = 0;
  uint32_t addr = 0;
  uint32_t pid = 0x2031;
  uint8_t tag = 0xE1;
  std::vector<uint8_t> data;
  // When set, the header's size field says this instead of data.size().
  bool overrideSize = false;
  uint32_t size = 0;
};

// Header plus data for each section, in order.
std::vector<uint8_t> BuildImage(const std::vector<SectionSpec>& sections);

// Deterministic bytes that differ from block to block (seeded).
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed);

// A section of size pattern bytes (seeded), at addr, with this version.
SectionSpec PatternSection(uint16_t version, uint32_t addr, uint32_t size, uint32_t seed);

// The two-section sample image: section 1 of s1Size bytes, section 2 of
// s2Size bytes at address s2Address, versions 1 and 6.
std::vector<uint8_t> BuildSampleImage(uint32_t s1Size = 64 * 1024, uint32_t s2Size = 16 * 1024,
                                      uint32_t s2Address = 0x40000);

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
