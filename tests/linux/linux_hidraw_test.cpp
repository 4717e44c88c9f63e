// The hidraw backend and CHid over it, against emulated hidraw nodes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "device/device_state.h"
#include "device/hid.h"
#include "device/timing.h"
#include "linux_test_support.h"
#include "platform/linux/hidraw_backend.h"
#include "umockdev_hidraw.h"

namespace {

constexpr uint16_t kForeignVendor = 0x046D;

// Descriptors of this process open on the emulated node, which is a file
// under the test bed's root whose name ends in the /dev path. The harness
// holds one of them itself.
int DescriptorsOn(const std::string& devnode) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string name(target, static_cast<size_t>(n));
    if (name.size() >= devnode.size() &&
        name.compare(name.size() - devnode.size(), devnode.size(), devnode) == 0) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Counts the opens that CHid asks of the backend, path by path, as they
// happen; the harness sees them only once umockdev's thread catches up.
class CountingBackend : public HidBackend {
 public:
  explicit CountingBackend(HidBackend& inner) : m_inner(inner) {}
  std::vector<HidDeviceInfo> Enumerate() override { return m_inner.Enumerate(); }
  std::unique_ptr<HidConnection> Open(const std::string& path, HidAccess access,
                                      HidOpenError* error) override {
    ++opens[path];
    return m_inner.Open(path, access, error);
  }
  bool RegisterNotification() override { return m_inner.RegisterNotification(); }
  void UnregisterNotification() override { m_inner.UnregisterNotification(); }
  HostWaitable EventWaitable() const override { return m_inner.EventWaitable(); }
  void DispatchEvents(DeviceEventSink& sink) override { m_inner.DispatchEvents(sink); }

  std::map<std::string, int> opens;

 private:
  HidBackend& m_inner;
};

class LinuxHidraw : public ::testing::Test {
 protected:
  LinuxHidraw() {
    ResetDeviceState();
    ProtocolTiming timing;
    timing.readTimeoutMs = 200;
    SetProtocolTiming(timing);
  }
  ~LinuxHidraw() override { SetProtocolTiming(ProtocolTiming{}); }

  // Declaration order matters: the test bed exists before the backend's
  // monitor and outlives every descriptor.
  HidrawTestbed bed;
  LinuxHidBackend backend;
  CHid hid{backend};
};

// ---- Discovery

struct DiscoveryCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint16_t>> devices;  // vendor, product, plug order
  int reported;                                        // index into devices, -1 for none
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) {
  *os << c.name;
}

class LinuxDiscovery : public LinuxHidraw, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(LinuxDiscovery, OpensOnlyTheReportedController) {
  const DiscoveryCase& c = GetParam();
  std::vector<EmulatedHidraw*> nodes;
  for (auto [vendor, product] : c.devices) nodes.push_back(&bed.Add(vendor, product));

  // Every node is listed with the ids of its hid parent, in plug order
  // (udev sorts by sysfs path, which the harness hands out in that order).
  const std::vector<HidDeviceInfo> listed = backend.Enumerate();
  ASSERT_EQ(listed.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(listed[i].path, nodes[i]->DevNode());
    EXPECT_EQ(listed[i].vendorId, c.devices[i].first);
    EXPECT_EQ(listed[i].productId, c.devices[i].second);
  }

  CountingBackend counting(backend);
  CHid scanner(counting);
  std::unique_ptr<HidConnection> handle;
  const bool found = scanner.FindDevice(&handle);
  EXPECT_EQ(found, c.reported >= 0);
  EXPECT_EQ(handle != nullptr, found);
  handle.reset();
  EXPECT_EQ(scanner.m_DevicePath, c.reported >= 0 ? nodes[c.reported]->DevNode() : "");
  EXPECT_TRUE(scanner.InaccessibleDevices().empty());

  // Asked of the backend, and seen by the device: the reported one opened
  // once, no other at all.
  if (c.reported >= 0) {
    EXPECT_TRUE(nodes[c.reported]->WaitForOpens(1, 5000));
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int expected = static_cast<int>(i) == c.reported ? 1 : 0;
    EXPECT_EQ(counting.opens[nodes[i]->DevNode()], expected) << nodes[i]->DevNode();
    EXPECT_EQ(nodes[i]->OpenCount(), expected) << nodes[i]->DevNode();
    EXPECT_EQ(nodes[i]->IoctlCount(), 0) << nodes[i]->DevNode();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxDiscovery,
    ::testing::Values(
        DiscoveryCase{"NoDevice", {}, -1},
        DiscoveryCase{"ForeignOnly", {{kForeignVendor, 0xC52B}}, -1},
        DiscoveryCase{"SameVendorOtherProduct", {{kVendorId, 0x3208}}, -1},
        DiscoveryCase{
            "ForeignThenController",
            {{kForeignVendor, 0x3025}, {kVendorId, 0x3208}, {kVendorId, kProductNoVersionReport}},
            2},
        DiscoveryCase{"TwoControllers",
                      {{kVendorId, kProductReportsVersion}, {kVendorId, kProductNoVersionReport}},
                      0},
        DiscoveryCase{"TwoControllersOtherOrder",
                      {{kVendorId, kProductNoVersionReport}, {kVendorId, kProductReportsVersion}},
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxHidraw, ProbeSetsTheFamilyOfTheFirstController) {
  bed.Add(kVendorId, kProductNoVersionReport);
  bed.Add(kVendorId, kProductReportsVersion);
  EXPECT_TRUE(hid.ProbeDevice());
  EXPECT_EQ(g_bZqFamily.load(), 1u);
  EXPECT_EQ(g_bPid3025.load(), 0u);
  EXPECT_EQ(g_nLastSeen.load(), static_cast<uint32_t>(Seen600D));
  // The probe's own handle is released; only the harness's stays open.
  EXPECT_EQ(DescriptorsOn("/dev/hidraw0"), 1);
}

TEST_F(LinuxHidraw, OpenOfAMissingNodeSaysNotFound) {
  HidOpenError error = HidOpenError::None;
  EXPECT_EQ(backend.Open("/dev/hidraw77", HidAccess::ReadWrite, &error), nullptr);
  EXPECT_EQ(error, HidOpenError::NotFound);
}

// ---- Report channel

TEST_F(LinuxHidraw, ChannelIsClosedBeforeOpenDevice) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  uint8_t dst[64];
  std::memset(dst, 0xAA, sizeof dst);
  EXPECT_EQ(hid.ReadReport(dst, 64), kReadNotOpen);
  EXPECT_EQ(dst[0], 0xAA);
  EXPECT_EQ(dst[63], 0xAA);
  const std::vector<uint8_t> payload = Pattern(64, 1);
  EXPECT_EQ(hid.WriteReport(payload.data(), 64), 0);
  EXPECT_EQ(hid.WriteReportWithId(payload.data(), 0, 64), 0);
  EXPECT_TRUE(node.Writes().empty());
}

TEST_F(LinuxHidraw, OutputReportsReachTheNodeByteForByte) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());

  const std::vector<uint8_t> full = Pattern(64, 3);
  const std::vector<uint8_t> shortOne = {0x05, 0x00, 0xC1, 0x00, 0x00, 0x09};
  EXPECT_EQ(hid.WriteReport(full.data(), 64), 1);
  EXPECT_EQ(hid.WriteReport(shortOne.data(), 6), 1);
  EXPECT_EQ(hid.WriteReportWithId(full.data(), 0, 64), 1);

  const std::vector<Report> writes = node.Writes();
  ASSERT_EQ(writes.size(), 3u);
  Report expected(65, 0);
  std::copy(full.begin(), full.end(), expected.begin() + 1);
  EXPECT_EQ(writes[0], expected);
  // The short payload after a full one: its tail must be zeros, not the
  // previous report's bytes.
  Report expectedShort(65, 0);
  std::copy(shortOne.begin(), shortOne.end(), expectedShort.begin() + 1);
  EXPECT_EQ(writes[1], expectedShort);
  EXPECT_EQ(writes[2], expected);
}

TEST_F(LinuxHidraw, InputReportArrivesAsThePayload) {
  // Echo the written payload back reversed: an exchange, not just a queue.
  EmulatedHidraw& node =
      bed.Add(kVendorId, kProductReportsVersion, [](const uint8_t* report, size_t len) {
        HidrawResponse response;
        response.replies.emplace_back(report + 1, report + len);
        std::reverse(response.replies[0].begin(), response.replies[0].end());
        return response;
      });
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());

  const std::vector<uint8_t> queued = Pattern(64, 0x40);
  node.QueueInput(queued);
  uint8_t dst[64] = {};
  ASSERT_EQ(hid.ReadReport(dst, 64), kReadArrived);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 64), queued);

  const std::vector<uint8_t> sent = Pattern(64, 0x90);
  ASSERT_EQ(hid.WriteReport(sent.data(), 64), 1);
  ASSERT_EQ(hid.ReadReport(dst, 64), kReadArrived);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 64), std::vector<uint8_t>(sent.rbegin(), sent.rend()));
}

TEST_F(LinuxHidraw, ReadTimesOutWithTheBufferUntouched) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  EXPECT_EQ(hid.m_dwReadTimeout.load(), 200u);
  uint8_t dst[64];
  std::memset(dst, 0xAA, sizeof dst);
  EXPECT_EQ(hid.ReadReport(dst, 64), kReadTimedOut);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 64), std::vector<uint8_t>(64, 0xAA));
  // The channel still works after a time-out.
  node.QueueInput(Pattern(64, 9));
  EXPECT_EQ(hid.ReadReport(dst, 64), kReadArrived);
  EXPECT_EQ(dst[0], 9);
}

TEST_F(LinuxHidraw, OpenDeviceTwiceLeavesOnePairOpen) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  const int harness = DescriptorsOn(node.DevNode());
  ASSERT_TRUE(hid.OpenDevice());
  EXPECT_EQ(DescriptorsOn(node.DevNode()), harness + 2);
  ASSERT_TRUE(hid.OpenDevice());
  EXPECT_EQ(DescriptorsOn(node.DevNode()), harness + 2);
}

// ---- Readers sharing one descriptor

// Whether a thread of this process is blocked in poll(2) now.
bool InPoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running"
  return number == SYS_poll || number == SYS_ppoll;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One ReadReport on a thread of its own. Finished() is the watchdog: a read
// that never returns fails the test instead of hanging it.
class ReaderThread {
 public:
  explicit ReaderThread(CHid& hid)
      : m_thread([this, &hid] {
          m_tid = gettid();
          const auto start = std::chrono::steady_clock::now();
          result = hid.ReadReport(report, sizeof report);
          elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
          m_done.set_value();
        }) {}
  ~ReaderThread() { m_thread.join(); }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  bool Started() const { return m_tid.load() != 0; }
  bool InPoll() const { return Started() && ::InPoll(m_tid.load()); }
  bool Finished(std::chrono::milliseconds bound) {
    return m_finished.wait_for(bound) == std::future_status::ready;
  }

  uint32_t result = 0;
  uint8_t report[64] = {};
  std::chrono::milliseconds elapsed{0};

 private:
  std::atomic<pid_t> m_tid{0};
  std::promise<void> m_done;
  std::future<void> m_finished = m_done.get_future();
  std::thread m_thread;  // last: it uses the members above
};

// The window's identification and the update worker can read at once (an
// arrival during an update clears the busy flag). Both see the one report
// as ready; the one that does not get it must still end at its time-out.
TEST_F(LinuxHidraw, TwoReadersOfOneDescriptorShareOneReport) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  constexpr uint32_t kTimeoutMs = 1500;
  hid.SetReadTimeout(kTimeoutMs);
  node.HoldReads(true);

  bool bothFinished = false;
  {
    ReaderThread first(hid), second(hid);
    EXPECT_TRUE(WaitUntil([&] { return first.InPoll() && second.InPoll(); }));
    const std::vector<uint8_t> queued = Pattern(64, 0x21);
    node.QueueInput(queued);
    // Both have seen it as ready before either may take it.
    EXPECT_TRUE(WaitUntil([&] { return !first.InPoll() && !second.InPoll(); }));
    node.HoldReads(false);

    const auto watchdog = std::chrono::milliseconds(kTimeoutMs + 10000);
    bothFinished = first.Finished(watchdog) && second.Finished(watchdog);
    EXPECT_TRUE(bothFinished) << "a read waited beyond its time-out";
    if (bothFinished) {
      ReaderThread& taker = first.result == kReadArrived ? first : second;
      ReaderThread& other = &taker == &first ? second : first;
      EXPECT_EQ(taker.result, kReadArrived);
      EXPECT_EQ(std::vector<uint8_t>(taker.report, taker.report + 64), queued);
      EXPECT_EQ(other.result, kReadTimedOut);
      EXPECT_GE(other.elapsed.count(), int64_t{kTimeoutMs}) << "a time-out before the time was up";
    } else {
      node.Unplug();  // ends the stuck read, so the threads can be joined
    }
  }
}

// Readiness that never turns into a report (another reader keeps taking
// them) must not keep a read going past its time-out.
TEST_F(LinuxHidraw, ReadinessWithoutAReportEndsAtTheTimeOut) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  constexpr uint32_t kTimeoutMs = 300;
  hid.SetReadTimeout(kTimeoutMs);
  node.RingWithoutInput();
  {
    ReaderThread reader(hid);
    const bool finished = reader.Finished(std::chrono::milliseconds(kTimeoutMs + 10000));
    EXPECT_TRUE(finished) << "the read went on past its time-out";
    if (finished) {
      EXPECT_EQ(reader.result, kReadTimedOut);
      EXPECT_GE(reader.elapsed.count(), int64_t{kTimeoutMs});
    } else {
      node.Unplug();
    }
  }
}

// ---- Unplug

TEST_F(LinuxHidraw, UnpluggedChannelFailsAtOnce) {
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  ASSERT_TRUE(hid.ProbeDevice());
  ASSERT_TRUE(hid.OpenDevice());
  // A time-out far beyond the test's own: only a prompt failure passes.
  hid.SetReadTimeout(60000);

  // One read already waiting when the device goes, one after.
  uint32_t waiting = 0;
  std::thread reader([&] {
    uint8_t dst[64];
    waiting = hid.ReadReport(dst, 64);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  node.Unplug();
  reader.join();
  EXPECT_EQ(waiting, kReadFailed);

  uint8_t dst[64];
  std::memset(dst, 0xAA, sizeof dst);
  EXPECT_EQ(hid.ReadReport(dst, 64), kReadFailed);
  EXPECT_EQ(dst[0], 0xAA);
  const std::vector<uint8_t> payload = Pattern(64, 1);
  EXPECT_EQ(hid.WriteReport(payload.data(), 64), 0);
  EXPECT_EQ(hid.WriteReportWithId(payload.data(), 0, 64), 0);

  EXPECT_FALSE(hid.ProbeDevice());
  EXPECT_FALSE(hid.OpenDevice());
}

// ---- Hot-plug

struct HotplugCase {
  const char* name;
  bool registered;
  std::vector<uint32_t> onArrival;
  std::vector<uint32_t> onRemoval;
  std::vector<uint32_t> onChange;
};

void PrintTo(const HotplugCase& c, std::ostream* os) {
  *os << c.name;
}

class LinuxHotplug : public ::testing::TestWithParam<HotplugCase> {};

TEST_P(LinuxHotplug, UeventsBecomeDeviceChanges) {
  const HotplugCase& c = GetParam();
  ResetDeviceState();
  HidrawTestbed bed;
  LinuxHidBackend backend;
  ASSERT_NE(backend.EventWaitable(), kNoWaitable);
  if (c.registered) {
    ASSERT_TRUE(backend.RegisterNotification());
  }

  // The dialog rescans at each event; the arrival must already be visible
  // to that scan, and the removal already gone from it. (FindDevice, not
  // ProbeDevice, which would register for notifications.)
  struct ProbingSink : RecordingSink {
    explicit ProbingSink(HidBackend& b) : hid(b) {}
    void OnDeviceChange(uint32_t eventType, uintptr_t data) override {
      RecordingSink::OnDeviceChange(eventType, data);
      std::unique_ptr<HidConnection> handle;
      found.push_back(hid.FindDevice(&handle));
    }
    CHid hid;
    std::vector<bool> found;
  };

  ProbingSink sink(backend);
  EmulatedHidraw& node = bed.Add(kVendorId, kProductReportsVersion);
  CollectEvents(backend, sink, c.onArrival.size());
  EXPECT_EQ(sink.events, c.onArrival);
  EXPECT_EQ(sink.found, std::vector<bool>(c.onArrival.size(), true));

  sink.events.clear();
  sink.found.clear();
  node.SendUevent("change");
  CollectEvents(backend, sink, c.onChange.size());
  EXPECT_EQ(sink.events, c.onChange);

  sink.events.clear();
  sink.found.clear();
  node.Unplug();
  CollectEvents(backend, sink, c.onRemoval.size());
  EXPECT_EQ(sink.events, c.onRemoval);
  EXPECT_EQ(sink.found, std::vector<bool>(c.onRemoval.size(), false));

  // Nothing else is pending.
  sink.events.clear();
  backend.DispatchEvents(sink);
  EXPECT_TRUE(sink.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxHotplug,
                         ::testing::Values(HotplugCase{"Registered",
                                                       true,
                                                       {kDeviceArrived, kDeviceNodesChanged},
                                                       {kDeviceRemoved, kDeviceNodesChanged},
                                                       {kDeviceNodesChanged}},
                                           HotplugCase{"NotRegistered",
                                                       false,
                                                       {kDeviceNodesChanged},
                                                       {kDeviceNodesChanged},
                                                       {kDeviceNodesChanged}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxHotplugUnregister, StopsArrivalEvents) {
  HidrawTestbed bed;
  LinuxHidBackend backend;
  ASSERT_TRUE(backend.RegisterNotification());
  backend.UnregisterNotification();
  RecordingSink sink;
  bed.Add(kVendorId, kProductNoVersionReport);
  CollectEvents(backend, sink, 1);
  EXPECT_EQ(sink.events, std::vector<uint32_t>{kDeviceNodesChanged});
}

}  // namespace
