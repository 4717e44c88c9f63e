// The controller's firmware version as identification reads it, and the
// window title that shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr uint32_t VERSION_UNKNOWN = 0x5A5A5A5A;

extern std::atomic<uint32_t> g_nVersion;
extern std::atomic<uint32_t> g_nVersionMinor;
extern std::atomic<uint32_t> g_nBeta;

// Whether a report read after the version query may be its reply: any
// report but a reply frame to another command that the program sends.
bool IsVersionReply(const uint8_t* report);

// Parses a version reply (64 payload bytes) into the globals above. Returns
// true when it was the one-number form.
bool ParseVersionReply(const uint8_t* reply);

// The title with the device version, e.g. "Korvex Update v2.16 (Device:
// v1.a)\n", for the form just parsed and the current beta number.
std::string FormatDeviceCaption(const std::string& title, bool singleNumberForm);

void ResetDeviceVersion();
