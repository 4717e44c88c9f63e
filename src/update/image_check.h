// What is wrong with an image file before any of it reaches a controller,
// in the order the update finds it, and how to say so.
#pragma once

#include <cstdint>
#include <string>

#include "update/binary_file.h"
#include "update/firmware_header.h"
#include "update/image_layout.h"

enum class ImageProblem {
  None,
  TooShort,           // no complete header 1
  Unreadable,         // a read or seek failed
  OldFormatTag,       // header 1's tag is below kMinimumHeaderTag
  EndsBeforeHeader2,  // the layout needs header 2 and the file ends first
  EndsBeforeHeader3,  // the third-section layout needs header 3
  DataPastEnd,        // a written section says it is longer than the file
  AddressPast4GiB,    // a written section's blocks run past the 32-bit address space
  OverlapsSection1,   // section 2's blocks overlap those of section 1
  OtherProduct,       // header 1 is for another product type
};

// The headers of a file as far as they could be read, and its size.
struct ImageFacts {
  FirmwareHeaders headers{};
  bool header1Complete = false;
  HeaderReadResult later;
  uint64_t fileSize = 0;
  std::string readError;
};

// Reads header 1, then headers 2 and 3, the way an update does.
ImageFacts ReadImageFacts(BinaryFile& file);

// Where the data of the last section the layout writes ends in the file.
uint64_t WrittenDataEnd(const FirmwareHeaders& headers, bool singleVersion);

// The first problem an update in this layout would refuse the image for.
ImageProblem CheckImage(const ImageFacts& facts, bool singleVersion);

// One sentence for the user, naming the numbers involved.
std::string DescribeImageProblem(ImageProblem problem, const ImageFacts& facts, bool singleVersion);
