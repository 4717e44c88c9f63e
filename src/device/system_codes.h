// The codes the core passes between its layers and its front ends, under
// names of our own. Their values are those Windows gives the same things,
// which the debug lines print and the Windows build passes straight
// through (it checks that they match); the Windows macros of the same
// meaning cannot clash with these names, whatever the include order.
#pragma once

#include <cstdint>

// Results of CHid::ReadReport, as a Windows wait gives them; every caller's
// "0 means a reply" rests on them.
constexpr uint32_t kReadArrived = 0;          // WAIT_OBJECT_0: a report was copied
constexpr uint32_t kReadNotOpen = 128;        // no channel; the value of WAIT_ABANDONED
constexpr uint32_t kReadTimedOut = 258;       // WAIT_TIMEOUT
constexpr uint32_t kReadFailed = 0xFFFFFFFF;  // WAIT_FAILED

// Kinds of device change that a DeviceEventSink is given, as the wParam of
// WM_DEVICECHANGE carries them.
constexpr uint32_t kDeviceNodesChanged = 0x0007;  // DBT_DEVNODES_CHANGED: any device came or went
constexpr uint32_t kDeviceArrived = 0x8000;       // DBT_DEVICEARRIVAL
constexpr uint32_t kDeviceRemoved = 0x8004;       // DBT_DEVICEREMOVECOMPLETE
