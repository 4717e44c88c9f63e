// Where each part of an image goes on the controller: the passes that
// write it, block by block, and the blocks that are read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/binary_file.h"
#include "update/firmware_header.h"

constexpr uint32_t kBlockSize = 4096;

// One section as it is written: blocks of kBlockSize bytes from
// firstAddress on, read from the file at fileOffset on.
struct FlashPass {
  int section = 1;  // 1, 2 or 3
  uint32_t firstAddress = 0;
  uint64_t fileOffset = 0;
  uint32_t byteCount = 0;  // N, also the size word W of its requests
  uint32_t blockCount = 0;
};

struct ImageLayout {
  bool singleVersion = false;  // third-section layout
  std::vector<FlashPass> passes;
};

enum class LayoutProblem {
  None,
  EraseUnitUnsupported,  // the controller erases in units other than 4096
  ReservedTooLarge,      // the reserved area is larger than the section
};

// The passes for the chosen layout, given what the controller reported.
LayoutProblem ComputeLayout(const FirmwareHeaders& headers, bool singleVersion,
                            uint32_t reservedSize, uint32_t eraseUnitSize, ImageLayout* layout);

// Which headers a read of the image found complete.
struct HeaderReadResult {
  bool header2Complete = false;
  bool header3Complete = false;
  bool ioError = false;
};

// Reads headers 2 and 3 into entries 1 and 2; header 3 is looked for only
// when the read of header 2 returned something.
HeaderReadResult ReadLaterHeaders(BinaryFile& file, FirmwareHeaders& headers);

// The text of the confirmation box ("firmware V1.6 beta1a", "firmware V7").
std::string ConfirmationText(const FirmwareHeaders& headers, bool singleVersion);
