// Wall-clock times as the records write them: UTC, ISO 8601.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// "2026-12-16T17:03:05Z"
std::string IsoUtc(std::chrono::system_clock::time_point time);
// "2026-12-16": the day of a record file.
std::string IsoUtcDay(std::chrono::system_clock::time_point time);
// The time an IsoUtc text names; nullopt for anything else, a day the
// month does not have, or a year outside 1678–2261.
std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text);
