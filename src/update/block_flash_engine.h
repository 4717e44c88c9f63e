// The block-flash engine: compares each 4096-byte block of the image with
// the controller's, erases and rewrites those that differ, reads every
// block back, and finishes the update.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "protocol/command_exchange.h"
#include "update/firmware_header.h"
#include "update/flash_window.h"
#include "update/image_layout.h"
#include "update/update_exit.h"

class CHid;
class ReportChannel;

class BlockFlashEngine {
 public:
  // A record refused this many times in a row ends the run: a controller
  // that is gone must not keep the engine resending for ever.
  static constexpr int kRecordAttempts = 10;

  // How a changed block travels: an opening piece, the records, a closing
  // piece; with its compare and erase, 71 requests.
  static constexpr uint32_t kFirstPiece = 47;
  static constexpr uint32_t kRecordCount = 67;
  static constexpr uint32_t kRecordSize = 60;
  static constexpr uint32_t kLastPieceOffset = kFirstPiece + kRecordCount * kRecordSize;  // 4067
  static constexpr uint32_t kLastPiece = kBlockSize - kLastPieceOffset;                   // 29

  // The run talks on channel, the one opened for the controller that was
  // identified, and on no other.
  BlockFlashEngine(CHid& hid, std::shared_ptr<ReportChannel> channel, FlashWindow& window,
                   FirmwareHeaders& headers, std::atomic<uint32_t>& singleVersion);

  // Runs one update on the image in g_fileImage (header 1 already read).
  UpdateExit Run();
  // Whether the run asked the controller to change anything (an erase, a
  // write, the head): after a failure, the controller then holds part of
  // the new firmware.
  bool ChangedController() const { return m_changedController; }
  // Blocks compared with the controller's, and those of them rewritten
  // (or whose rewrite began): none rewritten means it held the image.
  uint32_t BlocksCompared() const { return m_blocksCompared; }
  uint32_t BlocksWritten() const { return m_blocksWritten; }
  // The controller went away during the run (an unfinished run: it left,
  // rather than leaving the last step unconfirmed).
  bool ControllerLost() const { return m_exchange.ControllerGone(); }

 private:
  enum class BlockOutcome { Done, Skipped, Stop, Failed, Interrupted };

  UpdateExit RunSteps();
  // Tells the window the update is no longer under way, once.
  void LeaveUnderWay();
  BlockOutcome ProgramBlock(uint32_t address, uint64_t fileOffset, uint32_t sizeWord);
  // False when the block differs; *ioError tells a file problem apart.
  bool VerifyBlock(uint32_t address, uint64_t fileOffset, uint32_t sizeWord, bool* ioError);
  // Reads count bytes at offset; bytes past the end of the file are zero.
  bool ReadImage(uint64_t offset, uint8_t* buffer, size_t count);

  // "文件不匹配" in the log and a box; nothing else changes.
  UpdateExit RefuseImage(UpdateExit exit);
  // Tells the window once per change.
  void EnterPhase(FlashPhase phase);
  UpdateExit FailureEnd(const char* message, UpdateExit exit);
  // Asked to stop (FlashWindow::StopRequested) between two requests: no
  // box, a log line that says whether the controller was changed.
  UpdateExit InterruptedEnd();
  // Read back whole, but the controller left or did not confirm the
  // information record or the finish command; the dialog says which (the
  // engine has no texts in the user's language).
  UpdateExit UnfinishedEnd();
  // The end of a run whose controller is gone, or no value while it is there.
  std::optional<UpdateExit> EndIfGone();
  UpdateExit SuccessEnd();
  uint32_t ProgressValue(const FlashPass& pass, uint32_t blocksDone,
                         uint32_t sectionOneReached) const;

  CommandExchange m_exchange;
  FlashWindow& m_window;
  FirmwareHeaders& m_headers;
  std::atomic<uint32_t>& m_bSingleVersion;
  bool m_single = false;
  ImageLayout m_layout;
  uint32_t m_reservedSize = 0;
  uint32_t m_eraseUnitSize = 0;
  bool m_lastWasFileError = false;
  bool m_changedController = false;
  bool m_underWay = false;
  uint32_t m_blocksCompared = 0;
  uint32_t m_blocksWritten = 0;
  std::optional<FlashPhase> m_phase;
  uint8_t m_block[kBlockSize];
};
