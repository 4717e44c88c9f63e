// The emulated controller behind an emulated hidraw node: the device model
// of the in-process tests, reached through the real hidraw backend.
#include <gtest/gtest.h>

#include <cstring>

#include "device/device_state.h"
#include "device/hid.h"
#include "device/timing.h"
#include "platform/linux/hidraw_backend.h"
#include "protocol/frames.h"
#include "umockdev_controller.h"

namespace {

// Drives CHid through the real hidraw backend against an emulated controller: the ordinary
// exchange, a late reply and an unplugging. The fixture first resets the device state and protocol
// timing, which outlast a single test, and then puts the controller on the test bed. Each test
// probes, opens and sends the info request, then checks what the host read or what the controller
// received.
class LinuxController : public ::testing::Test {
 protected:
  LinuxController() {
    ResetDeviceState();
    SetProtocolTiming(ProtocolTiming{});
    ControllerConfig config;
    config.flashSize = 512 * 1024;
    config.eraseUnitSize = 4096;
    controller = std::make_shared<EmulatedController>(config);
    node = &AddController(bed, controller);
  }

  bool SendInfoRequest() {
    const Payload request = BuildCommandFrame(CMD_GET_INFO, nullptr, 0, 0, 0);
    return hid.WriteReportWithId(request.data(), 0, 64) == 1;
  }

  HidrawTestbed bed;
  std::shared_ptr<EmulatedController> controller;
  EmulatedHidraw* node = nullptr;
  LinuxHidBackend backend;
  CHid hid{backend};
};

TEST_F(LinuxController, InfoExchange) {
  ASSERT_TRUE(hid.ProbeDevice());
  EXPECT_EQ(g_bPid3025.load(), 1u);
  ASSERT_TRUE(hid.OpenDevice());
  ASSERT_TRUE(SendInfoRequest());

  uint8_t reply[64] = {};
  ASSERT_EQ(hid.ReadReport(reply, 64), kReadArrived);
  EXPECT_TRUE(ReplyMatches(reply, CMD_GET_INFO));
  // Flash size sits 4 bytes into the reply's data and the erase unit 12 bytes in; both must be the
  // fixture's values, 524288 and 4096.
  EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 4]), 512u * 1024);
  EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 12]), 4096u);
  ASSERT_EQ(controller->Requests().size(), 1u);
  EXPECT_EQ(controller->Requests()[0].command, CMD_GET_INFO);
}

TEST_F(LinuxController, LateReplyMissesAShortReadAndComesNext) {
  controller->SetReplyDelay(300);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  hid.SetReadTimeout(50);
  ASSERT_TRUE(SendInfoRequest());
  uint8_t reply[64];
  // The fill shows that a read that times out leaves the buffer alone.
  std::memset(reply, 0xAA, sizeof reply);
  EXPECT_EQ(hid.ReadReport(reply, 64), kReadTimedOut);
  EXPECT_EQ(reply[0], 0xAA);
  // No second request goes out: the next read must deliver the reply to the first.
  hid.SetReadTimeout(5000);
  ASSERT_EQ(hid.ReadReport(reply, 64), kReadArrived);
  EXPECT_TRUE(ReplyMatches(reply, CMD_GET_INFO));
}

TEST_F(LinuxController, ControllerThatLeavesTheBusUnplugsTheNode) {
  controller->UnplugAfterRequest(1);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  // A wait this long makes sure that the read ends through the unplugging, not its own timeout.
  hid.SetReadTimeout(60000);
  SendInfoRequest();
  uint8_t reply[64];
  EXPECT_EQ(hid.ReadReport(reply, 64), kReadFailed);
  ASSERT_TRUE(node->WaitForUnplug(10000));
  EXPECT_EQ(hid.WriteReport(reply, 64), 0);
  EXPECT_FALSE(hid.ProbeDevice());
}

}  // namespace
