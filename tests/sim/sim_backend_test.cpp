// The in-process backend: reports both ways through CHid, time-outs,
// pulling devices out, opens, device events, and the --simulate presets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/device_state.h"
#include "device/hid.h"
#include "protocol/checksum.h"
#include "protocol/frames.h"
#include "sim/sim_backend.h"
#include "sim/sim_presets.h"

namespace {

// Byte 0 of the 65 stays zero as the report number and the payload is copied in from index 1, so
// payload byte 0 lands in report[1]. The buffer has a fixed size: a payload of more than 64 bytes
// would be copied past its end.
std::vector<uint8_t> Report(const Payload& payload) {
  std::vector<uint8_t> report(65, 0);
  std::copy(payload.begin(), payload.end(), report.begin() + 1);
  return report;
}

Payload GetInfoFrame() {
  return BuildCommandFrame(CMD_GET_INFO, nullptr, 0, 0, 0);
}

// A connection pair as CHid holds it, for tests that go below CHid.
struct RawChannel {
  // Neither open is checked here. The path must be plugged in and not refused, since Write and
  // Read use the two pointers without testing them for null.
  RawChannel(SimHidBackend& backend, const std::string& path)
      : writer(backend.Open(path, HidAccess::Write, nullptr)),
        reader(backend.Open(path, HidAccess::Read, nullptr)) {}

  bool Write(const Payload& payload) {
    const std::vector<uint8_t> report = Report(payload);
    return writer->Write(report.data(), report.size());
  }
  // The length is checked only when a report arrived, but the caller's buffer is overwritten
  // whatever the status. A caller that reuses one reply over several reads has to go by the
  // status, not by old contents left in the buffer.
  HidReadStatus Read(uint32_t timeoutMs, Payload* out = nullptr) {
    Payload buffer{};
    size_t received = 0;
    const HidReadStatus status = reader->Read(buffer.data(), buffer.size(), &received, timeoutMs);
    if (status == HidReadStatus::Report) {
      EXPECT_EQ(received, kPayloadSize);
    }
    if (out != nullptr) *out = buffer;
    return status;
  }

  std::unique_ptr<HidConnection> writer;
  std::unique_ptr<HidConnection> reader;
};

// Google Test builds a new fixture for each test, so flash contents, scripted faults and the
// request log start afresh with the new controller. The test shares ownership of the controller
// with the backend, which lets it script replies after the plug and look at the requests
// afterwards.
class SimBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDeviceState();
    controller = std::make_shared<EmulatedController>();
    path = backend.Plug(controller);
  }

  SimHidBackend backend;
  std::shared_ptr<EmulatedController> controller;
  std::string path;
};

TEST_F(SimBackendTest, ChidExchangesReportsWithTheController) {
  CHid hid(backend);
  hid.m_DevicePath = path;
  ASSERT_TRUE(hid.OpenDevice());
  // One OpenDevice makes two opens, one for each direction. OpenCount adds up opens made at the
  // path, while OpenConnections counts those still held, which is why the second figure stays at 2
  // after the reopening below.
  EXPECT_EQ(backend.OpenCount(path), 2u);
  EXPECT_EQ(backend.OpenConnections(), 2u);

  controller->LoadFlash(0x1000, std::vector<uint8_t>(4096, 0x5A));
  // The size comes first and the address second: 4096 bytes from 0x1000, exactly the block just
  // filled with 0x5A. The expected CRC is worked out below from a separate copy of those bytes.
  const Payload request = BuildBlockCrcFrame(4096, 0x1000);
  ASSERT_EQ(hid.WriteReportWithId(request.data(), 0, 64), 1);
  uint8_t reply[64] = {};
  ASSERT_EQ(hid.ReadReport(reply, 64), kReadArrived);
  EXPECT_TRUE(ReplyMatches(reply, CMD_BLOCK_CRC));
  const std::vector<uint8_t> block(4096, 0x5A);
  EXPECT_EQ(GetU16(&reply[ReplyFrame::kData]), Crc16Modbus(block.data(), 4096));

  // The short write through the shared buffer reaches it just the same.
  ASSERT_EQ(hid.WriteReport(REQUERY_PACKET.data(), REQUERY_PACKET.size()), 1);
  ASSERT_EQ(hid.ReadReport(reply, 64), kReadArrived);
  EXPECT_EQ(reply[VersionReply::kMajor], controller->Config().major);
  // The log shows which command the controller took from the short write, so the version reply
  // above cannot be an answer to something else.
  EXPECT_EQ(controller->Requests().back().command, kRequeryCommand);

  ASSERT_TRUE(hid.OpenDevice());
  EXPECT_EQ(backend.OpenConnections(), 2u) << "reopening must release the old pair";
}

TEST_F(SimBackendTest, ReadTimesOutWhenNothingAnswers) {
  // Only one reply is dropped: the first request runs into the 20 ms time-out, and the same
  // request sent again is answered.
  controller->DropReplies(CMD_GET_INFO, 1);
  RawChannel channel(backend, path);
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  EXPECT_EQ(channel.Read(20), HidReadStatus::Timeout);
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  Payload reply{};
  ASSERT_EQ(channel.Read(1000, &reply), HidReadStatus::Report);
  EXPECT_TRUE(ReplyMatches(reply.data(), CMD_GET_INFO));
  // A zero time-out only polls. Finding nothing shows that the dropped reply was lost for good and
  // not merely late, as it would otherwise turn up here as a second report.
  EXPECT_EQ(channel.Read(0), HidReadStatus::Timeout);
}

TEST_F(SimBackendTest, DelayedReplyMissesAShortReadAndArrivesLater) {
  // The reply is due after 300 ms, so the 10 ms read gives up well before it. The request is not
  // sent again: the second read must get the reply to the first one, which shows that a timed-out
  // read does not cancel what is on its way.
  controller->SetReplyDelay(300);
  RawChannel channel(backend, path);
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  EXPECT_EQ(channel.Read(10), HidReadStatus::Timeout);
  Payload reply{};
  ASSERT_EQ(channel.Read(5000, &reply), HidReadStatus::Report);
  EXPECT_TRUE(ReplyMatches(reply.data(), CMD_GET_INFO));
}

TEST_F(SimBackendTest, StaleRepliesAreReadBeforeTheRealOne) {
  controller->QueueStaleReplies(CMD_WRITE_DATA, 2);
  RawChannel channel(backend, path);
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  std::vector<uint16_t> commands;
  Payload reply{};
  // No reply delay is set, so everything is already queued when the write returns and polling with
  // a zero time-out is enough. The loop ends at the first read that brings no report.
  while (channel.Read(0, &reply) == HidReadStatus::Report) {
    commands.push_back(GetU16(&reply[ReplyFrame::kCommand]));
  }
  EXPECT_EQ(commands, (std::vector<uint16_t>{CMD_WRITE_DATA, CMD_WRITE_DATA, CMD_GET_INFO}));
}

TEST_F(SimBackendTest, UnplugWakesAWaitingReadAndFailsTheChannel) {
  RawChannel channel(backend, path);
  std::atomic<int> result{-1};
  const auto start = std::chrono::steady_clock::now();
  // The read may wait 60 s and the check below allows 30 s, so a removal that failed to wake it
  // would let the join last the full minute and fail the test.
  std::thread reader([&] { result = static_cast<int>(channel.Read(60000)); });
  // Give the reader time to block; if it has not yet, it fails at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(backend.Unplug(path));
  reader.join();
  EXPECT_EQ(result.load(), static_cast<int>(HidReadStatus::Failed));
  // Woken by the removal, not by its own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  EXPECT_FALSE(channel.Write(GetInfoFrame()));
  EXPECT_EQ(channel.Read(10000), HidReadStatus::Failed);
  EXPECT_TRUE(backend.Enumerate().empty());
  // The path is already vacant, and a second removal reports that by returning false.
  EXPECT_FALSE(backend.Unplug(path));

  // A controller plugged in again at the path does not revive old handles.
  backend.Plug(controller, path);
  // Path and controller object are both the same as before, yet the old pair still fails: a
  // connection belongs to the plug-in it was opened on, and only a new open reaches the device
  // again.
  EXPECT_FALSE(channel.Write(GetInfoFrame()));
  RawChannel fresh(backend, path);
  ASSERT_TRUE(fresh.Write(GetInfoFrame()));
  EXPECT_EQ(fresh.Read(1000), HidReadStatus::Report);
}

TEST_F(SimBackendTest, ControllerThatUnplugsItselfLeavesTheBus) {
  // The controller still accepts the second request and leaves afterwards, so both writes succeed
  // and the third is the first to fail.
  controller->UnplugAfterRequest(2);
  RawChannel channel(backend, path);
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  ASSERT_TRUE(channel.Write(GetInfoFrame()));
  EXPECT_TRUE(backend.Enumerate().empty());
  // The first reply was pending; a device that is gone delivers nothing.
  EXPECT_EQ(channel.Read(1000), HidReadStatus::Failed);
  EXPECT_FALSE(channel.Write(GetInfoFrame()));
}

TEST_F(SimBackendTest, ForeignDeviceTakesWritesAndNeverAnswers) {
  const std::string foreign = backend.PlugForeign(0x046D, 0xC52B, "sim:mouse");
  const std::vector<HidDeviceInfo> devices = backend.Enumerate();
  // Devices are listed in the order they were plugged in here, the fixture's controller first; the
  // index checks below depend on that.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, path);
  EXPECT_EQ(devices[0].vendorId, kVendorId);
  EXPECT_EQ(devices[0].productId, kProductReportsVersion);
  EXPECT_EQ(devices[1].path, foreign);
  EXPECT_EQ(devices[1].vendorId, 0x046D);
  EXPECT_EQ(devices[1].productId, 0xC52B);

  RawChannel channel(backend, foreign);
  EXPECT_TRUE(channel.Write(GetInfoFrame()));
  EXPECT_EQ(channel.Read(20), HidReadStatus::Timeout);
  // The write went to the foreign device alone; the controller on the same bus must not have seen
  // it.
  EXPECT_TRUE(controller->Requests().empty());
}

TEST_F(SimBackendTest, OpensHonourAccessRefusalAndPresence) {
  HidOpenError error = HidOpenError::None;
  backend.SetOpenRefused(path, HidOpenError::AccessDenied);
  EXPECT_EQ(backend.Open(path, HidAccess::ReadWrite, &error), nullptr);
  EXPECT_EQ(error, HidOpenError::AccessDenied);
  backend.SetOpenRefused(path, HidOpenError::None);
  // The error still holds AccessDenied from the refused open, so the check after this one also
  // proves that a successful open sets it back to None.
  EXPECT_NE(backend.Open(path, HidAccess::ReadWrite, &error), nullptr);
  EXPECT_EQ(error, HidOpenError::None);
  EXPECT_EQ(backend.Open("sim:nowhere", HidAccess::Read, &error), nullptr);
  EXPECT_EQ(error, HidOpenError::NotFound);
  // The refused open counts as well as the successful one, and the open of the unknown path does
  // not count here. No connection is left because the successful one was a temporary, destroyed at
  // the end of its statement.
  EXPECT_EQ(backend.OpenCount(path), 2u);
  EXPECT_EQ(backend.OpenConnections(), 0u);

  // Each connection does only what it was opened for.
  std::unique_ptr<HidConnection> reader = backend.Open(path, HidAccess::Read, nullptr);
  std::unique_ptr<HidConnection> writer = backend.Open(path, HidAccess::Write, nullptr);
  const std::vector<uint8_t> report = Report(GetInfoFrame());
  EXPECT_FALSE(reader->Write(report.data(), report.size()));
  EXPECT_TRUE(writer->Write(report.data(), report.size()));
  uint8_t buffer[64];
  size_t received = 0;
  // A read without read access fails at once; a Timeout here would look like a silent device. The
  // reply itself is waiting for the reader, although the request went out through the other
  // connection.
  EXPECT_EQ(writer->Read(buffer, sizeof buffer, &received, 0), HidReadStatus::Failed);
  EXPECT_EQ(reader->Read(buffer, sizeof buffer, &received, 1000), HidReadStatus::Report);
  EXPECT_EQ(backend.OpenConnections(), 2u);
}

TEST_F(SimBackendTest, PlugRefusesATakenPathAndNamesFreeOnes) {
  EXPECT_EQ(path, "sim:0");
  EXPECT_THROW(backend.Plug(controller, path), std::invalid_argument);
  // Only the path has to be unique: the same controller object may be plugged in twice, and the
  // second time it gets the next free name.
  EXPECT_EQ(backend.Plug(controller), "sim:1");
  EXPECT_THROW(backend.Plug(nullptr), std::invalid_argument);
}

// Device events.

struct RecordingSink : DeviceEventSink {
  void OnDeviceChange(uint32_t eventType, uintptr_t eventData) override {
    events.push_back(eventType);
    EXPECT_EQ(eventData, 0u);
  }
  std::vector<uint32_t> events;
};

// The zero time-out makes this a poll, so it can be used to check that nothing is waiting without
// holding up the test.
bool Readable(HostWaitable waitable) {
  return HostWaitAny(&waitable, 1, 0) != 0;
}

struct EventCase {
  std::string name;
  bool refuseRegistration;
  std::vector<uint32_t> expected;
};

// Google Test finds this overload by argument-dependent lookup and prints the case's name in its
// messages; without it the parameter would be shown as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.name;
}

class SimBackendEvents : public ::testing::TestWithParam<EventCase> {};

// Three changes are made. With registration, the plug and the unplug bring two entries each and
// the queued change one, five in all; when registration is refused, only the three nodes-changed
// entries remain.
TEST_P(SimBackendEvents, OneEntryPerChangeInOrder) {
  const EventCase& c = GetParam();
  SimHidBackend backend;
  // The refusal has to be set before RegisterNotification, which is the call that reports it.
  backend.SetRegistrationRefused(c.refuseRegistration);
  EXPECT_EQ(backend.RegisterNotification(), !c.refuseRegistration);
  // The waitable exists even when registration was refused, because nodes-changed entries are
  // still delivered through it.
  ASSERT_NE(backend.EventWaitable(), kNoWaitable);
  EXPECT_FALSE(Readable(backend.EventWaitable()));

  const std::string path = backend.Plug(std::make_shared<EmulatedController>());
  backend.Unplug(path);
  backend.QueueNodesChanged();
  EXPECT_TRUE(Readable(backend.EventWaitable()));

  RecordingSink sink;
  backend.DispatchEvents(sink);
  EXPECT_EQ(sink.events, c.expected);
  EXPECT_FALSE(Readable(backend.EventWaitable()));
  backend.DispatchEvents(sink);
  EXPECT_EQ(sink.events, c.expected) << "events are delivered once";
}

INSTANTIATE_TEST_SUITE_P(
    Registration, SimBackendEvents,
    ::testing::Values(EventCase{"Registered",
                                false,
                                {kDeviceArrived, kDeviceNodesChanged, kDeviceRemoved,
                                 kDeviceNodesChanged, kDeviceNodesChanged}},
                      EventCase{"Refused",
                                true,
                                {kDeviceNodesChanged, kDeviceNodesChanged, kDeviceNodesChanged}}),
    [](const auto& info) { return info.param.name; });

// What counts is whether notification was registered when the change happened, not when it is
// dispatched. The first plug gives one entry, the unplug while registered gives two, and the last
// plug gives one; the removal is still delivered although registration has ended by then.
TEST(SimBackendEventsTiming, ChangesBeforeRegistrationBringOnlyNodesChanged) {
  SimHidBackend backend;
  const std::string path = backend.Plug(std::make_shared<EmulatedController>());
  ASSERT_TRUE(backend.RegisterNotification());
  backend.Unplug(path);
  backend.UnregisterNotification();
  backend.Plug(std::make_shared<EmulatedController>(), path);
  RecordingSink sink;
  backend.DispatchEvents(sink);
  EXPECT_EQ(sink.events, (std::vector<uint32_t>{kDeviceNodesChanged, kDeviceRemoved,
                                                kDeviceNodesChanged, kDeviceNodesChanged}));
}

TEST(SimBackendThreads, ExchangesGoOnWhileOtherDevicesComeAndGo) {
  SimHidBackend backend;
  auto controller = std::make_shared<EmulatedController>();
  const std::string path = backend.Plug(controller);
  RawChannel channel(backend, path);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      const std::string other = backend.PlugForeign(0x1234, 0x5678, "sim:other");
      backend.Enumerate();
      backend.Unplug(other);
      // Dispatching in each round empties the event queue, which would otherwise grow for as long
      // as the thread runs.
      RecordingSink sink;
      backend.DispatchEvents(sink);
    }
  });
  int answered = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    // Failures leave the loop with break and are not asserted here: an ASSERT would return from
    // the test with the thread still joinable, and destroying it then ends the whole process. The
    // count at the end reports the failure after the join.
    if (!channel.Write(BuildBlockCrcFrame(4096, (i % 16) * 4096))) break;
    Payload reply{};
    if (channel.Read(5000, &reply) != HidReadStatus::Report) break;
    // The requests go round 16 blocks, so i = 17 asks for address 4096 again. Comparing the
    // address as well as the command keeps a reply to a neighbouring request from being counted.
    if (ReplyMatches(reply.data(), CMD_BLOCK_CRC) &&
        GetU32(&reply[ReplyFrame::kAddress]) == (i % 16) * 4096) {
      ++answered;
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(answered, 300);
}

// The controller of --simulate.

TEST(SimPresets, ProductsAndTheirVersionBehaviour) {
  SimHidBackend backend;
  std::shared_ptr<EmulatedController> sim =
      PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_NE(sim, nullptr);
  ASSERT_EQ(backend.Enumerate().size(), 1u);
  EXPECT_EQ(backend.Enumerate()[0].path, kSimulatedPath);

  RawChannel channel(backend, kSimulatedPath);
  ASSERT_TRUE(channel.Write(BuildCommandFrame(CMD_GET_VERSION, nullptr, 0, 0, 0)));
  Payload reply{};
  ASSERT_EQ(channel.Read(1000, &reply), HidReadStatus::Report);
  EXPECT_EQ(reply[VersionReply::kMajor], 1);
  EXPECT_EQ(reply[VersionReply::kMinor], 9);
  // The mask 0xF1 covers bit 0 and the upper four bits, which must all be clear; bits 1 to 3 may
  // hold anything.
  EXPECT_EQ(reply[VersionReply::kFlags] & 0xF1, 0x00) << "two-number form, no beta";

  std::shared_ptr<EmulatedController> zq = MakeSimulatedController(kProductNoVersionReport);
  ASSERT_NE(zq, nullptr);
  EXPECT_EQ(zq->Config().productId, kProductNoVersionReport);
  Payload query = BuildCommandFrame(CMD_GET_VERSION, nullptr, 0, 0, 0);
  const std::vector<uint8_t> report = Report(query);
  // This controller is never plugged in. Handing it the report directly shows the empty reply list
  // itself, with no time-out to wait for.
  EXPECT_TRUE(zq->HandleOutputReport(report.data(), report.size()).replies.empty());

  EXPECT_EQ(MakeSimulatedController(0x1234), nullptr);
  EXPECT_EQ(PlugSimulatedController(backend, 0x1234), nullptr);
  // The unknown product must leave the bus as it was: still the one controller plugged in at the
  // start.
  EXPECT_EQ(backend.Enumerate().size(), 1u);
}

TEST(SimPresets, FlashStartsWithOlderFirmwareTheSameEveryTime) {
  const std::vector<uint8_t> a = MakeSimulatedController(kProductReportsVersion)->Flash();
  const std::vector<uint8_t> b = MakeSimulatedController(kProductNoVersionReport)->Flash();
  // The two images come from separate controllers of different products, so equality rules out
  // contents that depend on the product or change from one construction to the next.
  EXPECT_EQ(a, b);
  // Every block of the older firmware differs from erased flash, so an
  // image is never skipped there by chance of an erased block.
  const std::vector<uint8_t> erased(4096, 0xFF);
  for (uint32_t at = 0; at < kSimulatedFirmwareSize; at += 4096) {
    ASSERT_NE(std::vector<uint8_t>(a.begin() + at, a.begin() + at + 4096), erased) << at;
  }
  // The first byte after the firmware reads as erased, so the older image ends exactly at its
  // stated size.
  EXPECT_EQ(a[kSimulatedFirmwareSize], 0xFF);
}

TEST(SimPresets, ParsesTheSimulateValue) {
  struct Case {
    const char* text;
    std::optional<uint16_t> product;
  };
  // The value is read as four hex digits in either case and without a prefix: "600D" equals
  // "600d", while "600" is refused for its length and "0x3025" for its prefix, although both are
  // valid numbers elsewhere.
  for (const Case& c :
       {Case{"", kProductReportsVersion}, Case{"3025", kProductReportsVersion},
        Case{"600d", kProductNoVersionReport}, Case{"600D", kProductNoVersionReport},
        Case{"600", std::nullopt}, Case{"0x3025", std::nullopt}, Case{"zq", std::nullopt}}) {
    EXPECT_EQ(ParseSimulatedProduct(c.text), c.product) << c.text;
  }
}

}  // namespace
