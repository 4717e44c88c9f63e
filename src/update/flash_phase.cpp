/*
 * Maps each FlashPhase to a fixed lowercase word.
 */
#include "update/flash_phase.h"

const char* FlashPhaseName(FlashPhase phase) {
  switch (phase) {
    case FlashPhase::Comparing:
      return "comparing";
    case FlashPhase::Writing:
      return "writing";
    case FlashPhase::Verifying:
      return "verifying";
    case FlashPhase::Finishing:
      return "finishing";
  }
  // Reached only by a value outside the enumerators.
  return "writing";
}
