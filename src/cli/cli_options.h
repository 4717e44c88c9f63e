// The command line of korvex-update-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
  enum class Command { None, List, Info, Inspect, Flash, Help, Version };
  Command command = Command::None;
  std::string file;                  // inspect, flash
  std::optional<uint16_t> simulate;  // product of the emulated controller
  bool json = false;
  bool yes = false;
};

// Parses argv; options may come before or after the command. On error
// returns nullopt and sets *error to a one-line reason.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string* error);

extern const char* const kCliUsage;
