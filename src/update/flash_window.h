// What the flash engine needs of its window. The dialog supplies it and
// adds the window title as the caption of every message box.
#pragma once

#include <cstdint>
#include <string>

#include "device/system_codes.h"
#include "update/flash_phase.h"

class FlashWindow {
 public:
  virtual ~FlashWindow() = default;
  virtual void EnableUpdateButton(bool enable) = 0;
  virtual void SetProgress(uint32_t position) = 0;
  virtual void ShowSuccessLabel() = 0;
  // Modal message box; returns kAnswerOk or kAnswerCancel.
  virtual int ShowMessage(const std::string& text, unsigned type) = 0;
  // Called just before the confirmation, whose text stays as it is: what
  // the window has to say about the image first.
  virtual void BeforeConfirmation() {}
  // Called as the run moves on; a window with only the bar ignores it.
  virtual void SetPhase(FlashPhase /*phase*/) {}
  // Asked between requests, from the engine's thread: true ends the run
  // there (an interrupt of the command line). Windows never ask.
  virtual bool StopRequested() { return false; }
  // True from when the engine takes the controller over until the update
  // has ended, its finish command answered or not: the busy flag is
  // cleared before the finishing wait, yet closing then would leave the
  // controller unfinished.
  virtual void SetUnderWay(bool /*underWay*/) {}
  // The blocks compared so far and those of them rewritten (or whose
  // rewrite began), as each count grows.
  virtual void CountBlocks(uint32_t /*compared*/, uint32_t /*written*/) {}
};
