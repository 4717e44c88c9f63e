// The requests a whole update must send, worked out from the image alone,
// for the flash benchmarks to check every run against.
#pragma once

#include <cstdint>
#include <map>

#include "protocol/frames.h"

constexpr uint32_t kBenchBlock = 4096;
constexpr uint32_t kBenchRecordsPerBlock = 67;

using RequestHistogram = std::map<uint16_t, uint64_t>;

// Per changed block a CRC check, an erase, two pieces and 67 records; per
// block one read-back; around them two information requests, the head
// command, the information record and the finish command.
inline RequestHistogram ExpectedRequests(uint32_t s1Size, uint32_t s2Size, bool blocksChange) {
  const uint64_t blocks =
      (s1Size + kBenchBlock - 1) / kBenchBlock + (s2Size + kBenchBlock - 1) / kBenchBlock;
  RequestHistogram h;
  h[CMD_GET_INFO] = 2;
  h[CMD_BLOCK_CRC] = 2 * blocks;
  if (blocksChange) {
    h[CMD_ERASE] = blocks;
    h[CMD_WRITE_DATA] = 2 * blocks;
    h[CMD_WRITE_RECORD] = kBenchRecordsPerBlock * blocks;
  }
  h[CMD_SAVE_HEAD] = 1;
  h[CMD_SET_INFO] = 1;
  h[CMD_FINISH] = 1;
  return h;
}

inline uint64_t TotalRequests(const RequestHistogram& h) {
  uint64_t n = 0;
  for (const auto& [command, count] : h) n += count;
  return n;
}
