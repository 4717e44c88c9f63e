// The command line of korvex-update (the dialog).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GuiOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::optional<uint16_t> simulate;  // product of the emulated controller
  bool simulateFresh = false;        // a new one, not the one the last run left
  bool verbose = false;              // diagnostic lines on stderr
  std::string trace;                 // record the wire in this file; empty: nowhere
  // Hidden: for the start-up benchmark and the screenshot script.
  bool exitAfterFirstPaint = false;
  std::string demoFlashFile;        // press the button with this file, confirm everything
  std::string grabPrefix;           // save PREFIX-idle.png (and -updating, -done with a demo)
  bool demoCloseMidUpdate = false;  // close the window while the worker writes
};

// Parses argv without the program name. Options that start with a single
// dash belong to Qt (-platform xcb, -style fusion, ...): they and a value
// right after them are left to it. On error returns nullopt and sets *error.
std::optional<GuiOptions> ParseGuiOptions(const std::vector<std::string>& args, std::string* error);

std::string GuiUsage();
