// What an update would find on a controller, asked without changing it:
// the controller's CRC-16 of every 4096-byte block that the image's layout
// covers, against the image's own. It sends the information request and
// one block CRC request per block: nothing that erases, writes or ends an
// update.
#pragma once

#include <cstdint>
#include <vector>

#include "update/binary_file.h"
#include "update/image_check.h"
#include "update/image_layout.h"

class CHid;

struct SurveyedBlock {
  int section = 1;
  uint32_t address = 0;
  uint64_t fileOffset = 0;
  uint16_t imageCrc = 0;
  uint16_t controllerCrc = 0;
  bool Matches() const { return imageCrc == controllerCrc; }
};

enum class SurveyEnd {
  Complete,              // every block was compared
  ImageRefused,          // an update would refuse the image (see problem)
  SectionOneEmpty,       // an update would end before writing anything
  NoControllerInfo,      // the information request went unanswered
  EraseUnitUnsupported,  // an update would refuse this controller
  ReservedTooLarge,      // the reserved area is larger than the section
  NoBlockCrc,            // the controller gave no CRC for `unanswered`
};

struct BlockSurvey {
  SurveyEnd end = SurveyEnd::Complete;
  bool singleVersion = false;
  ImageFacts facts;
  ImageProblem problem = ImageProblem::None;
  uint32_t reservedSize = 0;
  uint32_t eraseUnitSize = 0;
  ImageLayout layout;
  // The blocks compared so far, in the order an update compares them.
  std::vector<SurveyedBlock> blocks;
  SurveyedBlock unanswered;

  size_t BlocksToWrite() const;
};

// Reads of each block CRC reply, about 600 ms: one late or left-over reply
// may come first, and a controller silent that long has stopped answering.
constexpr int kSurveyCrcReads = 3;

// The image is checked as an update checks it before anything is sent; the
// layout is the one an update on this controller (identified, its channel
// open) would take.
BlockSurvey SurveyBlocks(CHid& hid, BinaryFile& image, bool singleVersion);
