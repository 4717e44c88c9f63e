// The Win32 HID backend's report channel (overlapped ReadFile and
// WriteFile with bounded waits), driven through a message-mode named pipe
// whose other end plays the controller: one message is one report.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "device/timing.h"
#include "platform/windows/win32_hid_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<uint8_t> MakeReport(uint8_t first) {
  std::vector<uint8_t> report(65);
  report[0] = 0;  // report id
  for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(first + i);
  return report;
}

// A pipe: the device end for the test, the host end (opened overlapped, as
// the backend opens a HID interface) for the connection under test.
class FakeController {
 public:
  explicit FakeController(DWORD bufferSize = 4096) {
    static std::atomic<int> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\korvex-hid-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    m_device = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                bufferSize, bufferSize, 0, nullptr);
    m_host = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    if (m_device != INVALID_HANDLE_VALUE && !ConnectNamedPipe(m_device, nullptr) &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(m_device);
      m_device = INVALID_HANDLE_VALUE;
    }
  }
  ~FakeController() {
    if (m_device != INVALID_HANDLE_VALUE) CloseHandle(m_device);
    if (m_host != INVALID_HANDLE_VALUE) CloseHandle(m_host);
  }
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  bool Valid() const { return m_device != INVALID_HANDLE_VALUE && m_host != INVALID_HANDLE_VALUE; }

  // The connection takes the host end over.
  std::unique_ptr<HidConnection> Connect(const Win32ReportIoLimits& limits,
                                         std::function<void(void*)> beforeCancel = {}) {
    HANDLE host = m_host;
    m_host = INVALID_HANDLE_VALUE;
    return MakeWin32HidConnection(host, limits, std::move(beforeCancel));
  }

  // Sends one input report to the host.
  bool Send(const std::vector<uint8_t>& report) {
    DWORD written = 0;
    return WriteFile(m_device, report.data(), static_cast<DWORD>(report.size()), &written,
                     nullptr) &&
           written == report.size();
  }

  // Takes one output report the host wrote.
  std::vector<uint8_t> Receive() {
    std::vector<uint8_t> report(256);
    DWORD got = 0;
    if (!ReadFile(m_device, report.data(), static_cast<DWORD>(report.size()), &got, nullptr)) {
      return {};
    }
    report.resize(got);
    return report;
  }

 private:
  HANDLE m_device = INVALID_HANDLE_VALUE;
  HANDLE m_host = INVALID_HANDLE_VALUE;
};

Win32ReportIoLimits ShortLimits() {
  Win32ReportIoLimits limits;
  limits.writeTimeoutMs = 300;
  limits.cancelGraceMs = 1000;
  return limits;
}

TEST(Win32HidConnection, ReportsPassBothWaysAndReadsHandOnThePayloadAlone) {
  FakeController controller;
  ASSERT_TRUE(controller.Valid()) << GetLastError();
  std::unique_ptr<HidConnection> connection = controller.Connect(ShortLimits());

  const std::vector<uint8_t> input = MakeReport(10);
  ASSERT_TRUE(controller.Send(input));
  uint8_t payload[64] = {};
  size_t received = 0;
  ASSERT_EQ(connection->Read(payload, sizeof payload, &received, 1000), HidReadStatus::Report);
  ASSERT_EQ(received, 64u);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + 64),
            std::vector<uint8_t>(input.begin() + 1, input.end()));

  const std::vector<uint8_t> output = MakeReport(70);
  EXPECT_TRUE(connection->Write(output.data(), output.size()));
  EXPECT_EQ(controller.Receive(), output);
}

TEST(Win32HidConnection, AReadWithNothingToReadTimesOut) {
  FakeController controller;
  ASSERT_TRUE(controller.Valid()) << GetLastError();
  std::unique_ptr<HidConnection> connection = controller.Connect(ShortLimits());
  uint8_t payload[64];
  size_t received = 7;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(connection->Read(payload, sizeof payload, &received, 100), HidReadStatus::Timeout);
  EXPECT_GE(MsSince(start), 90.0);
  EXPECT_EQ(received, 0u);
  // Nothing was lost or kept: the next report is the next one sent.
  const std::vector<uint8_t> input = MakeReport(1);
  ASSERT_TRUE(controller.Send(input));
  ASSERT_EQ(connection->Read(payload, sizeof payload, &received, 1000), HidReadStatus::Report);
  EXPECT_EQ(payload[0], input[1]);
}

// The report completes the read after the wait gave up but before the
// cancel took effect. It is not dropped: the read that timed out says so,
// and the next read (even one that does not wait) hands it on.
TEST(Win32HidConnection, AReportThatArrivesWhileTheReadIsCancelledComesWithTheNextRead) {
  FakeController controller;
  ASSERT_TRUE(controller.Valid()) << GetLastError();
  const std::vector<uint8_t> late = MakeReport(40);
  bool sent = false;
  bool completed = false;
  std::unique_ptr<HidConnection> connection =
      controller.Connect(ShortLimits(), [&](void* requestDone) {
        if (sent) return;
        sent = controller.Send(late);
        // The pending read takes the report before the cancel comes.
        completed = WaitForSingleObject(static_cast<HANDLE>(requestDone), 10000) == WAIT_OBJECT_0;
      });
  uint8_t payload[64] = {};
  size_t received = 0;
  EXPECT_EQ(connection->Read(payload, sizeof payload, &received, 50), HidReadStatus::Timeout);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(completed) << "the report did not complete the pending read";
  EXPECT_EQ(received, 0u);
  ASSERT_EQ(connection->Read(payload, sizeof payload, &received, 0), HidReadStatus::Report)
      << "the report that completed the cancelled read was dropped";
  ASSERT_EQ(received, 64u);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + 64),
            std::vector<uint8_t>(late.begin() + 1, late.end()));
  // Handed on once only.
  EXPECT_EQ(connection->Read(payload, sizeof payload, &received, 50), HidReadStatus::Timeout);
}

// A controller that stops taking output reports: the write gives up after
// its bound instead of waiting for ever, and from then on the connection
// counts as gone, as a removed hidraw node's does.
TEST(Win32HidConnection, AWriteTheControllerDoesNotTakeFailsAfterItsBound) {
  // A small buffer that nobody reads: writes pend once it is full.
  FakeController controller(128);
  ASSERT_TRUE(controller.Valid()) << GetLastError();
  const Win32ReportIoLimits limits = ShortLimits();
  std::unique_ptr<HidConnection> connection = controller.Connect(limits);
  const std::vector<uint8_t> report = MakeReport(0);
  double failedAfterMs = -1;
  int taken = 0;
  for (int i = 0; i < 200; ++i) {
    const Clock::time_point start = Clock::now();
    const bool written = connection->Write(report.data(), report.size());
    const double took = MsSince(start);
    // Against a hang, not a speed check.
    ASSERT_LT(took, 30000.0) << "write " << i << " was not bounded";
    if (!written) {
      failedAfterMs = took;
      break;
    }
    ++taken;
  }
  ASSERT_GE(failedAfterMs, 0.0) << "every write was taken; the pipe never filled";
  // It waited for the controller, rather than failing for another reason.
  EXPECT_GE(failedAfterMs, limits.writeTimeoutMs * 0.9);

  // Gone: with room in the pipe again and a report waiting, both calls
  // still fail, as on a removed device.
  for (int i = 0; i < taken; ++i) EXPECT_EQ(controller.Receive(), report);
  ASSERT_TRUE(controller.Send(MakeReport(9)));
  EXPECT_FALSE(connection->Write(report.data(), report.size()));
  uint8_t payload[64];
  size_t received = 0;
  EXPECT_EQ(connection->Read(payload, sizeof payload, &received, 1000), HidReadStatus::Failed);
}

TEST(Win32HidConnection, TheWriteBoundFollowsTheProtocolsReadTimeOut) {
  const ProtocolTiming saved = GetProtocolTiming();
  EXPECT_EQ(DefaultReportIoLimits().writeTimeoutMs, 15u * saved.readTimeoutMs);
  EXPECT_EQ(DefaultReportIoLimits().writeTimeoutMs, 3000u) << "the product's 200 ms read time-out";
  ProtocolTiming shorter = saved;
  shorter.readTimeoutMs = 20;
  SetProtocolTiming(shorter);
  EXPECT_EQ(DefaultReportIoLimits().writeTimeoutMs, 300u);
  SetProtocolTiming(saved);
}

}  // namespace
