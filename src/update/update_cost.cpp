/*
 * Counts the requests of a whole update from the survey's blocks and turns them into a time.
 * CostOfUpdate fills the counters; Requests and EstimateMs only combine them.
 */
#include "update/update_cost.h"

#include "device/timing.h"
#include "update/block_flash_engine.h"

uint64_t UpdateCost::Requests() const {
  return infoRequests + blockCrcRequests + eraseRequests + dataRequests + recordRequests +
         closingRequests;
}

uint64_t UpdateCost::EstimateMs(uint32_t roundTripMs) const {
  return Requests() * roundTripMs + fixedWaitMs;
}

UpdateCost CostOfUpdate(const BlockSurvey& survey, uint32_t infoRequests) {
  // The product's waits, whatever a test has shortened them to.
  const ProtocolTiming timing{};
  UpdateCost cost;
  cost.blocks = survey.blocks.size();
  cost.blocksToWrite = survey.BlocksToWrite();
  cost.bytesToWrite = cost.blocksToWrite * kBlockSize;
  cost.infoRequests = infoRequests;
  // Every surveyed block counts here, but only differing ones below: 10 blocks with 3 to write
  // make 20 CRC, 3 erase and 6 data requests.
  cost.blockCrcRequests = 2 * cost.blocks;
  cost.eraseRequests = cost.blocksToWrite;
  cost.dataRequests = 2 * cost.blocksToWrite;
  cost.recordRequests = uint64_t{BlockFlashEngine::kRecordCount} * cost.blocksToWrite;
  cost.closingRequests = 3;
  cost.fixedWaitMs = uint64_t{infoRequests} * timing.infoDelayMs + timing.finishDelayMs;
  return cost;
}
