// Discovery: which controller a scan reports, and the rule that hides one
// that shows up again unchanged while an update runs.
#include <gtest/gtest.h>

#include "device/device_state.h"
#include "device/discovery_rule.h"
#include "device/hid.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"

namespace {

// Covers discovery at two levels. The table calls ApplySightingRule directly with both products,
// each value of the last-seen memory and both updating states. The fixture tests then run
// ProbeDevice over a simulated bus, where that memory and the family flags are globals that
// outlive a single probe. What one probe leaves behind therefore decides what the next one
// reports, and the order of plugging, probing and unplugging is part of each test.
TEST(DiscoveryRule, Table) {
  struct Case {
    uint16_t product;
    uint32_t before;
    bool updating;
    uint32_t after;
    bool zq, pid3025, reported;
  };
  // A row is hidden only when an update runs and the memory already names the same product. A
  // memory naming the other product is cleared to None rather than replaced: 0x3025 after Seen600D
  // is reported and leaves None.
  const Case cases[] = {
      {0x3025, None, false, Seen3025, false, true, true},
      {0x3025, None, true, Seen3025, false, true, true},
      {0x3025, Seen3025, false, Seen3025, false, true, true},
      {0x3025, Seen3025, true, Seen3025, false, false, false},
      {0x3025, Seen600D, false, None, false, true, true},
      {0x3025, Seen600D, true, None, false, true, true},
      {0x600D, None, false, Seen600D, true, false, true},
      {0x600D, None, true, Seen600D, true, false, true},
      {0x600D, Seen600D, false, Seen600D, true, false, true},
      {0x600D, Seen600D, true, Seen600D, false, false, false},
      {0x600D, Seen3025, false, None, true, false, true},
      {0x600D, Seen3025, true, None, true, false, true},
  };
  for (const Case& c : cases) {
    const SightingOutcome o = ApplySightingRule(c.product, c.before, c.updating);
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.product << " before " << c.before << " updating " << c.updating);
    EXPECT_EQ(o.lastSeenAfter, c.after);
    EXPECT_EQ(o.setZqFamily, c.zq);
    EXPECT_EQ(o.setPid3025, c.pid3025);
    EXPECT_EQ(o.reported, c.reported);
  }
}

class Discovery : public ::testing::Test {
 protected:
  // The device state is global, so it is reset on both sides: no test inherits it and none passes
  // it on.
  void SetUp() override { ResetDeviceState(); }
  void TearDown() override { ResetDeviceState(); }

  void PlugProduct(uint16_t product, const std::string& path) {
    ControllerConfig config;
    config.productId = product;
    backend.Plug(std::make_shared<EmulatedController>(config), path);
  }

  SimHidBackend backend;
  // Must stay declared after backend: hid is built from it, and members are destroyed in reverse
  // order.
  CHid hid{backend};
};

TEST_F(Discovery, ExampleSequenceWithAnUpdateRunning) {
  g_bUpdating = 1;
  struct Step {
    uint16_t product;
    bool reported;
  };
  // The memory goes None, Seen600D, Seen600D (hidden), None, Seen3025, Seen3025 (hidden), None.
  // The second 0x3025 is still reported because the first one only cleared the memory.
  const Step steps[] = {{0x600D, true}, {0x600D, false}, {0x3025, true},
                        {0x3025, true}, {0x3025, false}, {0x600D, true}};
  int n = 0;
  for (const Step& s : steps) {
    // Each step gets a new path, otherwise a hidden sighting that left the old path in place would
    // go unnoticed. The increment also makes the step numbers in the messages start at 1.
    const std::string path = "sim:" + std::to_string(n++);
    PlugProduct(s.product, path);
    EXPECT_EQ(hid.ProbeDevice(), s.reported) << "step " << n;
    EXPECT_EQ(hid.m_DevicePath, path) << "hidden sightings update the path too";
    EXPECT_EQ(g_bZqFamily, s.reported && s.product == 0x600D ? 1u : 0u) << "step " << n;
    backend.Unplug(path);
  }
  EXPECT_EQ(g_bPid3025, 1u) << "never cleared during the run";
}

TEST_F(Discovery, NothingOrForeignDevicesOnly) {
  EXPECT_FALSE(hid.ProbeDevice());
  backend.PlugForeign(0x045E, 0x028E, "sim:foreign");
  backend.PlugForeign(0x2DC8, 0x3208, "sim:other-product");
  EXPECT_FALSE(hid.ProbeDevice());
  // Zero opens shows that these devices are turned down without a handle being taken on them.
  EXPECT_EQ(backend.OpenCount("sim:foreign"), 0u);
  EXPECT_EQ(backend.OpenCount("sim:other-product"), 0u);
  EXPECT_EQ(hid.m_DevicePath, "");
  EXPECT_EQ(g_nLastSeen, LastSeen::None);
}

TEST_F(Discovery, FirstAcceptedControllerWinsAndTheSecondIsNotOpened) {
  backend.PlugForeign(0x2DC8, 0x3208, "sim:other-product");
  PlugProduct(0x3025, "sim:first");
  PlugProduct(0x600D, "sim:second");
  EXPECT_TRUE(hid.ProbeDevice());
  EXPECT_EQ(hid.m_DevicePath, "sim:first");
  EXPECT_EQ(backend.OpenCount("sim:second"), 0u);
  EXPECT_EQ(backend.OpenConnections(), 0u) << "the scan's handle is released";
  EXPECT_EQ(g_bPid3025, 1u);
  EXPECT_EQ(g_bZqFamily, 0u);
}

TEST_F(Discovery, BothFamilyFlagsAfterA3025ThenA600D) {
  PlugProduct(0x3025, "sim:a");
  EXPECT_TRUE(hid.ProbeDevice());
  backend.Unplug("sim:a");
  PlugProduct(0x600D, "sim:b");
  EXPECT_TRUE(hid.ProbeDevice());
  // The flags are not exclusive: a 0x600D sighting sets its own and leaves the other set, so
  // neither may be read as "the current product".
  EXPECT_EQ(g_bPid3025, 1u);
  EXPECT_EQ(g_bZqFamily, 1u);
}

TEST_F(Discovery, ControllerThatCannotBeOpenedIsSkippedAndRemembered) {
  PlugProduct(0x3025, "sim:locked");
  backend.SetOpenRefused("sim:locked", HidOpenError::AccessDenied);
  EXPECT_FALSE(hid.ProbeDevice());
  // Stops the test here if the list is empty, since the next line indexes it.
  ASSERT_EQ(hid.InaccessibleDevices().size(), 1u);
  EXPECT_EQ(hid.InaccessibleDevices()[0].error, HidOpenError::AccessDenied);
}

TEST_F(Discovery, RegistrationIsAttemptedOnceEvenWhenRefused) {
  backend.SetRegistrationRefused(true);
  EXPECT_FALSE(hid.ProbeDevice());
  // The flag records that registration was tried, not that it worked: it is 1 while the handle is
  // empty.
  EXPECT_EQ(hid.m_bNotifyRegistered, 1u);
  EXPECT_FALSE(hid.m_hDevNotify);
  backend.SetRegistrationRefused(false);
  hid.ProbeDevice();
  EXPECT_FALSE(hid.m_hDevNotify) << "no second attempt";
  EXPECT_FALSE(backend.Registered());
}

}  // namespace
