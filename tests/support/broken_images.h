// Image files that must be refused before anything reaches the controller,
// each with what the refusal must say. Shared by the engine's tests and the
// command line's, so both front ends are held to the same files.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "update/update_exit.h"

struct BrokenImage {
  std::string name;
  std::vector<uint8_t> bytes;
  // Refused only by controllers that take the third-section layout.
  bool thirdSectionLayout = false;
  // How a run ends; None when the update command refuses it itself.
  UpdateExit exit = UpdateExit::None;
  // Words of the reason `inspect` and `flash` print.
  std::string reason;
};

std::vector<BrokenImage> BrokenImages();

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BrokenImage& image, std::ostream* out);
