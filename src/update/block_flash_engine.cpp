#include "update/block_flash_engine.h"

#include <cstring>

#include "device/device_state.h"
#include "device/timing.h"
#include "protocol/checksum.h"
#include "protocol/frames.h"
#include "update/image_check.h"
#include "update/update_log.h"

namespace {

constexpr const char* kUpdatedSuccessful = "Updated successful!";
constexpr const char* kUpdatedFailed = "Updated failed!";

static_assert(BlockFlashEngine::kLastPiece == 29);

}  // namespace

BlockFlashEngine::BlockFlashEngine(CHid& hid, std::shared_ptr<ReportChannel> channel,
                                   FlashWindow& window, FirmwareHeaders& headers,
                                   std::atomic<uint32_t>& singleVersion)
    : m_exchange(hid, std::move(channel)),
      m_window(window),
      m_headers(headers),
      m_bSingleVersion(singleVersion) {}

bool BlockFlashEngine::ReadImage(uint64_t offset, uint8_t* buffer, size_t count) {
  if (!g_fileImage.Seek(offset)) return false;
  const int64_t got = g_fileImage.Read(buffer, count);
  if (got < 0) return false;
  std::memset(buffer + got, 0, count - static_cast<size_t>(got));
  return true;
}

UpdateExit BlockFlashEngine::Run() {
  const UpdateExit exit = RunSteps();
  LeaveUnderWay();
  return exit;
}

void BlockFlashEngine::LeaveUnderWay() {
  if (!m_underWay) return;
  m_underWay = false;
  m_window.SetUnderWay(false);
}

UpdateExit BlockFlashEngine::RunSteps() {
  m_single = m_bSingleVersion.load() != 0;

  ImageFacts facts;
  facts.header1Complete = true;  // the update command read it
  facts.later = ReadLaterHeaders(g_fileImage, m_headers);
  if (facts.later.ioError || !g_fileImage.Size(&facts.fileSize)) {
    m_window.ShowMessage(kUpdatedFailed, kBoxOk);
    g_fileImage.Close();
    return UpdateExit::FileError;
  }
  facts.headers = m_headers;

  // Refused before the controller is asked anything. An image that ends
  // before a header its layout needs would be written with what an earlier
  // image left in that entry; a written section that runs past the end of
  // the file is an image cut short (an incomplete download), whose missing
  // tail would be written as zeros and verified as if it were firmware. A
  // section whose blocks wrap past 4 GiB or land on section 1 would
  // overwrite what was just written.
  switch (CheckImage(facts, m_single)) {
    case ImageProblem::OldFormatTag:
      return RefuseImage(UpdateExit::FormatMismatch);
    case ImageProblem::EndsBeforeHeader2:
    case ImageProblem::EndsBeforeHeader3:
    case ImageProblem::DataPastEnd:
      return RefuseImage(UpdateExit::TruncatedImage);
    case ImageProblem::AddressPast4GiB:
    case ImageProblem::OverlapsSection1:
      return RefuseImage(UpdateExit::BadAddresses);
    case ImageProblem::OtherProduct:  // checked once the controller is known
    case ImageProblem::TooShort:      // header 1 was read whole
    case ImageProblem::Unreadable:    // ended above
    case ImageProblem::None:
      break;
  }

  if (g_bZqFamily == 0 && g_bPid3025 == 0) return UpdateExit::NoController;

  g_bUpdating = 1;
  m_underWay = true;
  m_window.SetUnderWay(true);
  m_window.EnableUpdateButton(false);
  m_exchange.DiscardPendingReplies();
  if (g_bPid3025 != 0) {
    m_exchange.Transact(CMD_GET_INFO, nullptr, 0, 0, 0, nullptr, 0,
                        GetProtocolTiming().infoDelayMs);
    if (auto gone = EndIfGone()) return *gone;
  }

  if (m_headers[0].pid != gamepad_type) {
    m_window.EnableUpdateButton(true);
    g_bUpdating = 0;
    return UpdateExit::ProductMismatch;
  }

  if (m_window.StopRequested()) return InterruptedEnd();
  m_window.BeforeConfirmation();
  if (m_window.ShowMessage(ConfirmationText(m_headers, m_single), kBoxOkCancel) != kAnswerOk) {
    // An interrupt at the question answers it too.
    if (m_window.StopRequested()) return InterruptedEnd();
    m_window.EnableUpdateButton(true);
    g_fileImage.Close();
    m_bSingleVersion = 0;
    g_bUpdating = 0;
    return UpdateExit::Cancelled;
  }

  if (m_window.StopRequested()) return InterruptedEnd();
  uint8_t info[16] = {};
  const bool described = m_exchange.Transact(CMD_GET_INFO, nullptr, 0, 0, 0, info, sizeof info,
                                             GetProtocolTiming().infoDelayMs);
  if (auto gone = EndIfGone()) return *gone;
  if (!described || m_headers[0].size == 0) {
    m_window.EnableUpdateButton(true);
    m_bSingleVersion = 0;
    g_bUpdating = 0;
    return UpdateExit::NoControllerInfo;
  }
  m_reservedSize = GetU32(&info[0]);
  m_eraseUnitSize = GetU32(&info[12]);

  // Refused before anything is erased.
  switch (ComputeLayout(m_headers, m_single, m_reservedSize, m_eraseUnitSize, &m_layout)) {
    case LayoutProblem::None:
      break;
    case LayoutProblem::EraseUnitUnsupported:
      return FailureEnd(kUpdatedFailed, UpdateExit::ControllerUnsupported);
    case LayoutProblem::ReservedTooLarge:
      WriteLogText(kFileMismatch);
      return FailureEnd(kFileMismatch, UpdateExit::ReservedTooLarge);
  }

  // Programming passes.
  EnterPhase(FlashPhase::Comparing);
  uint32_t sectionOneReached = 0;
  for (const FlashPass& pass : m_layout.passes) {
    uint32_t block = 0;
    for (; block < pass.blockCount; ++block) {
      const uint32_t address = pass.firstAddress + block * m_eraseUnitSize;
      const uint64_t offset = pass.fileOffset + uint64_t{block} * m_eraseUnitSize;
      const BlockOutcome outcome = ProgramBlock(address, offset, pass.byteCount);
      if (auto gone = EndIfGone()) return *gone;
      if (outcome == BlockOutcome::Failed) {
        return FailureEnd(kUpdatedFailed,
                          m_lastWasFileError ? UpdateExit::FileError : UpdateExit::WriteFailed);
      }
      if (outcome == BlockOutcome::Interrupted) return InterruptedEnd();
      if (outcome == BlockOutcome::Stop) break;
      m_window.SetProgress(ProgressValue(pass, block + 1, sectionOneReached));
    }
    if (pass.section == 1) sectionOneReached = block * m_eraseUnitSize;
  }

  // Read-back of every block but the first two of the leading section,
  // which come after the head check.
  EnterPhase(FlashPhase::Verifying);
  for (const FlashPass& pass : m_layout.passes) {
    const uint32_t first = pass.section == 2 ? 0 : 2;
    for (uint32_t block = first; block < pass.blockCount; ++block) {
      if (m_window.StopRequested()) return InterruptedEnd();
      bool ioError = false;
      if (!VerifyBlock(pass.firstAddress + block * kBlockSize,
                       pass.fileOffset + uint64_t{block} * kBlockSize, pass.byteCount, &ioError)) {
        if (auto gone = EndIfGone()) return *gone;
        return FailureEnd(kUpdatedFailed,
                          ioError ? UpdateExit::FileError : UpdateExit::VerificationFailed);
      }
    }
  }

  // Blocks 0 and 1 are read back whether or not the controller answers the
  // head command: success is only ever reported for verified blocks. A
  // block the pass did not write is not read back.
  m_changedController = true;
  m_exchange.Transact(CMD_SAVE_HEAD, nullptr, 0, 0, 0, nullptr, 0, 0);
  if (auto gone = EndIfGone()) return *gone;
  const FlashPass& lead = m_layout.passes.front();
  for (uint32_t block = 0; block < 2 && block < lead.blockCount; ++block) {
    bool ioError = false;
    if (!VerifyBlock(lead.firstAddress + block * kBlockSize,
                     lead.fileOffset + uint64_t{block} * kBlockSize, lead.byteCount, &ioError)) {
      if (auto gone = EndIfGone()) return *gone;
      return FailureEnd(kUpdatedFailed,
                        ioError ? UpdateExit::FileError : UpdateExit::VerificationFailed);
    }
  }

  EnterPhase(FlashPhase::Finishing);
  uint8_t record[16];
  uint32_t recordLength = 0;
  if (!m_single) {
    PutU32(&record[0], m_headers[0].size);
    PutU32(&record[4], VersionWord(m_headers[0]));
    PutU32(&record[8], m_headers[1].size);
    PutU32(&record[12], VersionWord(m_headers[1]));
    recordLength = 16;
  } else {
    PutU32(&record[0], m_headers[2].size);
    PutU32(&record[4], VersionWord(m_headers[2]));
    recordLength = 8;
  }
  // The end is checked as hard as the middle: a record the controller did
  // not confirm is not followed by the finish command, and the update is
  // unfinished, the controller in update mode; a rerun compares, writes
  // nothing and finishes.
  if (!m_exchange.SetInfo(record, Crc16Modbus(record, static_cast<int32_t>(recordLength)),
                          recordLength)) {
    return UnfinishedEnd();
  }

  return SuccessEnd();
}

void BlockFlashEngine::EnterPhase(FlashPhase phase) {
  if (m_phase == phase) return;
  m_phase = phase;
  m_window.SetPhase(phase);
}

UpdateExit BlockFlashEngine::RefuseImage(UpdateExit exit) {
  WriteLogText(kFileMismatch);
  m_window.ShowMessage(kFileMismatch, kBoxOk);
  return exit;
}

UpdateExit BlockFlashEngine::InterruptedEnd() {
  WriteLogText(m_changedController ? kLogInterruptedPartly : kLogInterruptedUnchanged);
  g_fileImage.Close();
  m_window.EnableUpdateButton(true);
  m_bSingleVersion = 0;
  g_bUpdating = 0;
  return UpdateExit::Interrupted;
}

BlockFlashEngine::BlockOutcome BlockFlashEngine::ProgramBlock(uint32_t address, uint64_t fileOffset,
                                                              uint32_t sizeWord) {
  m_lastWasFileError = false;
  if (!ReadImage(fileOffset, m_block, kBlockSize)) {
    m_lastWasFileError = true;
    return BlockOutcome::Failed;
  }
  const uint16_t crc = Crc16Modbus(m_block, kBlockSize);
  if (m_window.StopRequested()) return BlockOutcome::Interrupted;
  ++m_blocksCompared;
  m_window.CountBlocks(m_blocksCompared, m_blocksWritten);
  if (m_exchange.CheckBlockCrc(sizeWord, address, crc, 0)) return BlockOutcome::Skipped;
  // No answer because it left: nothing is erased, and it holds what it held.
  if (m_exchange.ControllerGone()) return BlockOutcome::Stop;
  if (m_window.StopRequested()) return BlockOutcome::Interrupted;
  EnterPhase(FlashPhase::Writing);
  // Counted before it is sent: an erase whose answer is lost may have run.
  m_changedController = true;
  ++m_blocksWritten;
  m_window.CountBlocks(m_blocksCompared, m_blocksWritten);
  if (!m_exchange.EraseBlock(address, m_eraseUnitSize)) return BlockOutcome::Stop;

  uint8_t chunk[kRecordSize];
  if (!ReadImage(fileOffset, chunk, kFirstPiece)) {
    m_lastWasFileError = true;
    return BlockOutcome::Failed;
  }
  if (m_window.StopRequested()) return BlockOutcome::Interrupted;
  if (!m_exchange.WriteData(chunk, address, kFirstPiece, sizeWord)) return BlockOutcome::Skipped;

  for (uint32_t r = 0; r < kRecordCount; ++r) {
    int attempt = 0;
    for (;;) {
      if (!ReadImage(fileOffset + kFirstPiece + r * kRecordSize, chunk, kRecordSize)) {
        m_lastWasFileError = true;
        return BlockOutcome::Failed;
      }
      if (m_window.StopRequested()) return BlockOutcome::Interrupted;
      if (m_exchange.WriteRecord(chunk, r, Sum8(chunk, kRecordSize))) break;
      if (m_exchange.ControllerGone()) return BlockOutcome::Failed;
      if (++attempt >= kRecordAttempts) return BlockOutcome::Failed;
    }
  }

  if (!ReadImage(fileOffset + kLastPieceOffset, chunk, kLastPiece)) {
    m_lastWasFileError = true;
    return BlockOutcome::Failed;
  }
  if (m_window.StopRequested()) return BlockOutcome::Interrupted;
  if (!m_exchange.WriteData(chunk, address + kLastPieceOffset, kLastPiece, sizeWord)) {
    return BlockOutcome::Stop;
  }
  return BlockOutcome::Done;
}

bool BlockFlashEngine::VerifyBlock(uint32_t address, uint64_t fileOffset, uint32_t sizeWord,
                                   bool* ioError) {
  if (!ReadImage(fileOffset, m_block, kBlockSize)) {
    *ioError = true;
    return false;
  }
  return m_exchange.CheckBlockCrc(sizeWord, address, Crc16Modbus(m_block, kBlockSize), 0);
}

uint32_t BlockFlashEngine::ProgressValue(const FlashPass& pass, uint32_t blocksDone,
                                         uint32_t sectionOneReached) const {
  // 64-bit, so that no image size can make the quotient divide by zero or
  // wrap; the bar shows anything above 100 as full.
  const uint64_t done = uint64_t{blocksDone} * m_eraseUnitSize;
  const uint64_t s2 = m_headers[1].size;
  uint64_t value = 0;
  if (pass.section == 3) {
    value = done * 100 / pass.byteCount;
  } else {
    const uint64_t n1 = m_layout.passes.front().byteCount;
    const uint64_t total = s2 == 0 ? n1 : n1 + s2;
    value = (pass.section == 2 ? sectionOneReached + done : done) * 100 / total;
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

UpdateExit BlockFlashEngine::FailureEnd(const char* message, UpdateExit exit) {
  m_window.ShowMessage(message, kBoxOk);
  g_fileImage.Close();
  m_window.EnableUpdateButton(true);
  g_bUpdating = 0;
  return exit;
}

UpdateExit BlockFlashEngine::UnfinishedEnd() {
  g_fileImage.Close();
  m_window.EnableUpdateButton(true);
  g_bUpdating = 0;
  return UpdateExit::Unfinished;
}

std::optional<UpdateExit> BlockFlashEngine::EndIfGone() {
  if (!m_exchange.ControllerGone()) return std::nullopt;
  return FailureEnd(kUpdatedFailed, UpdateExit::ControllerGone);
}

UpdateExit BlockFlashEngine::SuccessEnd() {
  g_bUpdating = 0;
  const bool finished = m_exchange.FinishUpdate() != 0;
  LeaveUnderWay();
  if (!finished) return UnfinishedEnd();
  m_window.SetProgress(0);
  m_window.ShowMessage(kUpdatedSuccessful, kBoxOk);
  m_window.ShowSuccessLabel();
  g_fileImage.Close();
  if (!m_single) g_fileLog.Close();
  m_window.EnableUpdateButton(true);
  m_bSingleVersion = 0;
  return UpdateExit::Success;
}
