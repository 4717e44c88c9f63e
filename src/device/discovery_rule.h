// The rule by which discovery reports or hides an accepted controller while
// an update runs: a controller that shows up again as the same product is
// hidden, a change of product is reported and resets what was last seen.
#pragma once

#include <cstdint>

struct SightingOutcome {
  uint32_t lastSeenAfter;
  bool setZqFamily;
  bool setPid3025;
  bool reported;
};

SightingOutcome ApplySightingRule(uint16_t productId, uint32_t lastSeenBefore, bool updating);
