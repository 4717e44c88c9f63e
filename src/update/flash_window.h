// What the flash engine needs of its window. The dialog supplies it and
// adds the window title as the caption of every message box.
#pragma once

#include <cstdint>
#include <string>

#include "update/flash_phase.h"

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class FlashWindow {
 public:
  virtual ~FlashWindow() = default;
  virtual void EnableUpdateButton(bool enable) = 0;
  virtual void SetProgress(uint32_t position) = 0;
  virtual void ShowSuccessLabel() = 0;
  // Modal message box; returns IDOK or IDCANCEL.
  virtual int ShowMessage(const std::string& text, unsigned type) = 0;
  // Called as the run moves on; a window with only the bar ignores it.
  virtual void SetPhase(FlashPhase /*phase*/) {}
  // The blocks compared so far and those of them rewritten (or whose
  // rewrite began), as each count grows.
  virtual void CountBlocks(uint32_t /*compared*/, uint32_t /*written*/) {}
};
