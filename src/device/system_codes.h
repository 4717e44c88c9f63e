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

// The type of a message box, bits of three fields as MessageBoxW takes
// them, and the user's answer as it returns it.
constexpr unsigned kBoxButtonsMask = 0xF;    // MB_TYPEMASK
constexpr unsigned kBoxOk = 0x0;             // MB_OK
constexpr unsigned kBoxOkCancel = 0x1;       // MB_OKCANCEL
constexpr unsigned kBoxIconMask = 0xF0;      // MB_ICONMASK
constexpr unsigned kBoxWarning = 0x30;       // MB_ICONWARNING
constexpr unsigned kBoxDefaultMask = 0xF00;  // MB_DEFMASK
// MB_DEFBUTTON2: Cancel of an OK/Cancel box answers Enter.
constexpr unsigned kBoxCancelDefault = 0x100;
constexpr int kAnswerOk = 1;      // IDOK
constexpr int kAnswerCancel = 2;  // IDCANCEL
