/*
 * Compares an image with a controller block by block and returns the findings. The checks that
 * need only the file come first, then the controller's information reply supplies the two sizes
 * the layout depends on, and the layout's passes drive the CRC comparison. Each early return sets
 * the reason in end and keeps what was gathered so far.
 */
#include "update/block_survey.h"

#include <algorithm>

#include "device/timing.h"
#include "protocol/checksum.h"
#include "protocol/command_exchange.h"
#include "protocol/frames.h"

size_t BlockSurvey::BlocksToWrite() const {
  return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(),
                                           [](const SurveyedBlock& b) { return !b.Matches(); }));
}

BlockSurvey SurveyBlocks(CHid& hid, BinaryFile& image, bool singleVersion) {
  BlockSurvey survey;
  survey.singleVersion = singleVersion;
  survey.facts = ReadImageFacts(image);
  survey.problem = CheckImage(survey.facts, singleVersion);
  if (survey.problem != ImageProblem::None) {
    survey.end = SurveyEnd::ImageRefused;
    return survey;
  }
  // Decided from the file alone, before the exchange is created.
  if (survey.facts.headers[0].size == 0) {
    survey.end = SurveyEnd::SectionOneEmpty;
    return survey;
  }

  CommandExchange exchange(hid);
  // Clears out old replies first, so that one is not taken for the answer to the information
  // request.
  exchange.DiscardPendingReplies();
  uint8_t info[16] = {};
  if (!exchange.Transact(CMD_GET_INFO, nullptr, 0, 0, 0, info, sizeof info,
                         GetProtocolTiming().infoDelayMs)) {
    survey.end = SurveyEnd::NoControllerInfo;
    return survey;
  }
  survey.reservedSize = GetU32(&info[0]);
  survey.eraseUnitSize = GetU32(&info[12]);
  switch (ComputeLayout(survey.facts.headers, singleVersion, survey.reservedSize,
                        survey.eraseUnitSize, &survey.layout)) {
    case LayoutProblem::None:
      break;
    case LayoutProblem::EraseUnitUnsupported:
      survey.end = SurveyEnd::EraseUnitUnsupported;
      return survey;
    case LayoutProblem::ReservedTooLarge:
      survey.end = SurveyEnd::ReservedTooLarge;
      return survey;
  }

  uint8_t block[kBlockSize];
  for (const FlashPass& pass : survey.layout.passes) {
    for (uint32_t b = 0; b < pass.blockCount; ++b) {
      SurveyedBlock surveyed;
      surveyed.section = pass.section;
      // Block 3 of a pass lies 3 * 4096 = 12288 bytes after its start, in the controller and in
      // the file alike.
      surveyed.address = pass.firstAddress + b * kBlockSize;
      surveyed.fileOffset = pass.fileOffset + uint64_t{b} * kBlockSize;
      // As an update reads it: bytes past the end of the file are zero.
      std::fill(std::begin(block), std::end(block), uint8_t{0});
      // A short read is no error: the bytes it does not fill keep the zeros set above, not the
      // previous block's data.
      if (!image.Seek(surveyed.fileOffset) || image.Read(block, kBlockSize) < 0) {
        survey.facts.readError = image.LastError();
        survey.problem = ImageProblem::Unreadable;
        survey.end = SurveyEnd::ImageRefused;
        return survey;
      }
      surveyed.imageCrc = Crc16Modbus(block, kBlockSize);
      // Failure here means no CRC was obtained. A CRC that differs is a normal result, stored
      // below and counted by BlocksToWrite.
      if (!exchange.ReadBlockCrc(pass.byteCount, surveyed.address, 0, kSurveyCrcReads,
                                 &surveyed.controllerCrc)) {
        survey.unanswered = surveyed;
        survey.end = SurveyEnd::NoBlockCrc;
        return survey;
      }
      survey.blocks.push_back(surveyed);
    }
  }
  // end still has its initial value, Complete.
  return survey;
}
