#include "protocol/device_version.h"

#include <cstdio>

#include "protocol/frames.h"

std::atomic<uint32_t> g_nVersion{0};
std::atomic<uint32_t> g_nVersionMinor{0};
std::atomic<uint32_t> g_nBeta{0};

bool IsVersionReply(const uint8_t* report) {
  if (report[ReplyFrame::kLead] != 0 || report[ReplyFrame::kMarker] != kFrameMarker) return true;
  switch (GetU16(&report[ReplyFrame::kCommand])) {
    case CMD_WRITE_DATA:
    case CMD_ERASE:
    case CMD_FINISH:
    case CMD_WRITE_RECORD:
    case CMD_GET_INFO:
    case CMD_SAVE_HEAD:
    case CMD_BLOCK_CRC:
    case CMD_SET_INFO:
      return false;
    default:
      return true;
  }
}

bool ParseVersionReply(const uint8_t* reply) {
  const uint8_t flags = reply[VersionReply::kFlags];
  const bool single = (flags & 0xF0) == 0x80;
  if (single) {
    g_nVersion = reply[VersionReply::kSingle];
  } else {
    g_nVersion = reply[VersionReply::kMajor];
    g_nVersionMinor = reply[VersionReply::kMinor];
  }
  // Without the beta flag the beta number of an earlier reply stands.
  if (flags & 0x01) g_nBeta = flags & 0x0F;
  return single;
}

std::string FormatDeviceCaption(const std::string& title, bool singleNumberForm) {
  // Numbers print in hexadecimal, so minor 10 shows as "a"; snprintf cuts the text at 159
  // characters.
  char text[160];
  const unsigned version = g_nVersion, minor = g_nVersionMinor, beta = g_nBeta;
  if (singleNumberForm) {
    if (beta != 0) {
      std::snprintf(text, sizeof text, "%s (Device: v%x beta%x)\n", title.c_str(), version, beta);
    } else {
      std::snprintf(text, sizeof text, "%s (Device: v%x)\n", title.c_str(), version);
    }
  } else if (beta != 0) {
    std::snprintf(text, sizeof text, "%s (Device: v%x.%x beta%x)\n", title.c_str(), version, minor,
                  beta);
  } else {
    std::snprintf(text, sizeof text, "%s (Device: v%x.%x)\n", title.c_str(), version, minor);
  }
  return text;
}

void ResetDeviceVersion() {
  g_nVersion = 0;
  g_nVersionMinor = 0;
  g_nBeta = 0;
}
