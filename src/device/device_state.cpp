/*
 * Holds the device link's shared flags and report buffers, and resets them to their start values.
 */
#include "device/device_state.h"

#include <cstring>

std::atomic<uint32_t> g_bUpdating{0};
std::atomic<uint32_t> g_bZqFamily{0};
std::atomic<uint32_t> g_bPid3025{0};
std::atomic<uint32_t> g_nLastSeen{LastSeen::None};

// Byte 0 is the report ID; 64 payload bytes follow.
uint8_t g_SendReport[65];
uint8_t g_RecvData[64];

// The buffers are plain memory, so no other thread may be using them.
void ResetDeviceState() {
  g_bUpdating = 0;
  g_bZqFamily = 0;
  g_bPid3025 = 0;
  g_nLastSeen = LastSeen::None;
  std::memset(g_SendReport, 0, sizeof g_SendReport);
  std::memset(g_RecvData, 0, sizeof g_RecvData);
}
