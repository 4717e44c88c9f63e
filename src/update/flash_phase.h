// What the flash engine is doing, for windows that show more than the bar:
// the bar only counts blocks written, so a run that finds every block
// unchanged, the read-back and the controller's fixed finishing wait would
// otherwise all look like a bar that does not move.
#pragma once

enum class FlashPhase {
  Comparing,  // asking the controller whether each block already matches
  Writing,    // erasing and writing blocks that differ
  Verifying,  // reading every block back
  Finishing,  // the information record and the controller's finishing wait
};

// "comparing", "writing", "verifying", "finishing": for --json and logs.
const char* FlashPhaseName(FlashPhase phase);
