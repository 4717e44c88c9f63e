#include "device/discovery_rule.h"

#include "device/device_state.h"

SightingOutcome ApplySightingRule(uint16_t productId, uint32_t lastSeenBefore, bool updating) {
  const bool is3025 = productId == kProductReportsVersion;
  const uint32_t same = is3025 ? LastSeen::Seen3025 : LastSeen::Seen600D;
  SightingOutcome outcome{};
  if (lastSeenBefore == LastSeen::None) {
    outcome.lastSeenAfter = same;
    outcome.reported = true;
  } else if (lastSeenBefore == same) {
    outcome.lastSeenAfter = same;
    outcome.reported = !updating;
  } else {
    // A switch of product resets to None, so the next sighting of the new
    // product is reported as well.
    outcome.lastSeenAfter = LastSeen::None;
    outcome.reported = true;
  }
  outcome.setPid3025 = outcome.reported && is3025;
  outcome.setZqFamily = outcome.reported && !is3025;
  return outcome;
}
