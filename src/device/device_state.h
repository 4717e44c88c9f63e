// Process-wide state of the device link. The flags are 32-bit atomics: the
// user-interface thread and the update worker share them without locks.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t kVendorId = 0x2DC8;
// The two products by what tells them apart: whether they report their
// firmware version ("--simulate=3025") or not ("--simulate=600d").
constexpr uint16_t kProductReportsVersion = 0x3025;
constexpr uint16_t kProductNoVersionReport = 0x600D;

// What discovery saw last; only discovery reads and writes it.
enum LastSeen : uint32_t { None = 0, Seen600D = 1, Seen3025 = 2 };

extern std::atomic<uint32_t> g_bUpdating;  // 1 while the flash engine works
extern std::atomic<uint32_t> g_bZqFamily;  // last reported sighting was 0x600D
extern std::atomic<uint32_t> g_bPid3025;   // a 0x3025 was reported this run
extern std::atomic<uint32_t> g_nLastSeen;  // LastSeen

// Shared report buffers: every output report is built in g_SendReport,
// every reply is read into g_RecvData and parsed in place.
extern uint8_t g_SendReport[65];
extern uint8_t g_RecvData[64];

// Puts the process-wide device state back to its start values, for a
// second dialog in one process (tests).
void ResetDeviceState();
