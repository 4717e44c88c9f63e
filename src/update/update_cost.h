// What a whole update would send after a survey, request by request, and
// about how long that takes. The requests follow the engine: per block a
// compare and a read-back, per differing block an erase, two pieces and
// the records, around them the information requests, the head command,
// the information record and the finish command.
#pragma once

#include <cstdint>

#include "update/block_survey.h"

// What the estimate assumes for one request and its reply: a full-speed
// USB controller's interrupt endpoints are polled once a millisecond.
constexpr uint32_t kAssumedRoundTripMs = 1;

struct UpdateCost {
  uint64_t blocks = 0;
  uint64_t blocksToWrite = 0;
  uint64_t bytesToWrite = 0;

  uint64_t infoRequests = 0;
  uint64_t blockCrcRequests = 0;
  uint64_t eraseRequests = 0;
  uint64_t dataRequests = 0;
  uint64_t recordRequests = 0;
  uint64_t closingRequests = 0;  // head command, information record, finish

  // The protocol's own waits: after each information request and before
  // the finish command.
  uint64_t fixedWaitMs = 0;

  uint64_t Requests() const;
  // Every request answered roundTripMs after it is sent, plus the fixed
  // waits. The controller's own time to erase and program is not known
  // and not counted.
  uint64_t EstimateMs(uint32_t roundTripMs) const;
};

// infoRequests: 2 where the engine asks once more before the confirmation
// (controllers that report their version), 1 otherwise.
UpdateCost CostOfUpdate(const BlockSurvey& survey, uint32_t infoRequests);
