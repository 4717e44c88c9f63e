// The command line of korvex-update.exe (the dialog).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DialogOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::optional<uint16_t> simulate;  // product of the emulated controller
  bool simulateFresh = false;        // a new one, not the one the last run left
  std::string trace;                 // record the wire in this file; empty: nowhere
  // Test hook: the file chooser answers this path without asking.
  std::string chooseFile;
  // Test hook: the emulated controller answers each request this many
  // milliseconds late, so that an update lasts long enough to be closed.
  uint32_t simulatedReplyDelayMs = 0;
};

// Parses the arguments without the program name; on error returns
// nullopt and sets *error.
std::optional<DialogOptions> ParseDialogOptions(const std::vector<std::string>& args,
                                                std::string* error);

std::string DialogUsage();
