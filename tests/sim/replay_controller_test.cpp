// A trace played back as the controller: a run passes only when the
// program sent every recorded request, and a controller that failed or
// left in the trace fails and leaves in the replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/replay_controller.h"
#include "sim/sim_backend.h"

namespace {

namespace fs = std::filesystem;

std::string Hex(const Payload& payload) {
  std::string text;
  char two[3];
  for (const uint8_t byte : payload) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

const Payload kVersion = BuildCommandFrame(CMD_GET_VERSION, nullptr, 0, 0, 0);
const Payload kInfo = BuildCommandFrame(CMD_GET_INFO, nullptr, 0, 0, 0);
const Payload kFinish = BuildCommandFrame(CMD_FINISH, nullptr, 0, 0, 0);
const Payload kReply = [] {
  Payload reply{};
  reply[1] = 0x05;
  return reply;
}();

std::string Out(const Payload& request) {
  return "{\"t\":1,\"dir\":\"out\",\"data\":\"" + Hex(request) + "\"}\n";
}
std::string In(const Payload& reply) {
  return "{\"t\":2,\"dir\":\"in\",\"data\":\"" + Hex(reply) + "\"}\n";
}
std::string FailedWrite(const Payload& request) {
  return "{\"t\":3,\"event\":\"write-error\",\"data\":\"" + Hex(request) + "\"}\n";
}
std::string Event(const char* kind) {
  return std::string("{\"t\":4,\"event\":\"") + kind + "\"}\n";
}

class Sink : public DeviceEventSink {
 public:
  void OnDeviceChange(uint32_t eventType, uintptr_t) override {
    if (eventType != kDeviceNodesChanged) events.push_back(eventType);
  }
  std::vector<uint32_t> events;
};

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("korvex-replay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static constexpr const char* kHeader =
      "{\"trace\":\"korvex-update\",\"format\":1,\"version\":\"2.16.0\",\"system\":\"test\","
      "\"path\":\"sim:replay\",\"vendor\":\"2dc8\",\"product\":\"3025\"}\n";

  // Plugs the trace in as the controller, with the reports' two ends open.
  void Play(const std::string& body, const std::string& header = kHeader) {
    const std::string path = (m_dir / "trace.jsonl").string();
    std::ofstream(path, std::ios::binary) << header << body;
    std::string error;
    replay = ReplayController::Load(path, true, &error);
    ASSERT_TRUE(replay) << error;
    ASSERT_TRUE(backend.RegisterNotification());
    device = backend.Plug(replay, "sim:replay");
    Reopen();
    backend.DispatchEvents(sink);
    sink.events.clear();
  }
  void Reopen() {
    writer = backend.Open(device, HidAccess::Write, nullptr);
    reader = backend.Open(device, HidAccess::Read, nullptr);
    ASSERT_TRUE(writer && reader);
  }
  bool Send(const Payload& request) {
    uint8_t report[65] = {};
    std::copy(request.begin(), request.end(), report + 1);
    return writer->Write(report, sizeof report);
  }
  // A long time-out: a replay that waited it out instead of failing the
  // read would show as a hung test, never as a pass.
  HidReadStatus Receive() {
    uint8_t reply[64] = {};
    size_t got = 0;
    return reader->Read(reply, sizeof reply, &got, 600000);
  }

  fs::path m_dir;
  SimHidBackend backend;
  Sink sink;
  std::shared_ptr<ReplayController> replay;
  std::string device;
  std::unique_ptr<HidConnection> writer;
  std::unique_ptr<HidConnection> reader;
};

TEST_F(ReplayTest, ARunPassesOnlyWithEveryRecordedRequest) {
  Play(Out(kVersion) + In(kReply) + Out(kInfo) + In(kReply) + Out(kFinish) + In(kReply));
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  ASSERT_TRUE(Send(kInfo));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(replay->Mismatch(),
            "replay diverged at request 3: the trace has command 0x07 (finish) at 0x00000000, "
            "size 0, the program sent no more requests");
  ASSERT_TRUE(Send(kFinish));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(replay->Mismatch(), "");
}

// A pulled cable: the reply never came, the read failed, the system said
// the controller left, and the writes after it failed. The replay fails
// the read at once and announces the removal; the failed writes after it
// depend on when the program noticed, and are not asked for.
TEST_F(ReplayTest, ARemovalReplaysAsARemoval) {
  Play(Out(kVersion) + In(kReply) + Out(kInfo) + Event("read-error") + FailedWrite(kFinish) +
       Event("removal") + FailedWrite(kFinish));
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_TRUE(Send(kInfo));
  EXPECT_EQ(Receive(), HidReadStatus::Failed);
  EXPECT_FALSE(Send(kFinish));
  backend.DispatchEvents(sink);
  EXPECT_EQ(sink.events, std::vector<uint32_t>{kDeviceRemoved});
  EXPECT_TRUE(backend.Enumerate().empty());
  EXPECT_EQ(replay->Mismatch(), "");
}

// Faults a controller survived, and traces written before failed writes
// had lines of their own (the request, then a write-error without data).
TEST_F(ReplayTest, IoErrorsOfAControllerThatStaysAreReplayedInPlace) {
  struct Case {
    const char* name;
    std::string trace;
  };
  const Case cases[] = {
      {"failed write", FailedWrite(kInfo) + Out(kInfo) + In(kReply)},
      {"failed write, older trace", Out(kInfo) + Event("write-error") + Out(kInfo) + In(kReply)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.Unplug(device);
    Play(c.trace);
    EXPECT_FALSE(Send(kInfo));
    EXPECT_EQ(replay->Mismatch(),
              "replay diverged at request 2: the trace has command 0xc1 (information) at "
              "0x00000000, size 0, the program sent no more requests");
    EXPECT_TRUE(Send(kInfo));
    EXPECT_EQ(Receive(), HidReadStatus::Report);
    EXPECT_EQ(replay->Mismatch(), "");
  }
}

TEST_F(ReplayTest, AReadErrorOfAControllerThatStaysFailsOneRead) {
  Play(Out(kVersion) + In(kReply) + Event("read-error") + Out(kInfo) + In(kReply));
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(Receive(), HidReadStatus::Failed);
  ASSERT_TRUE(Send(kInfo));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(replay->Mismatch(), "");
}

// A trace that went through another tool: other spacing and key order,
// CR LF line ends, a blank line.
TEST_F(ReplayTest, OtherSpacingKeyOrderAndLineEndsReadTheSame) {
  Play("{ \"dir\" : \"out\", \"t\": 1, \"data\": \"" + Hex(kVersion) + "\" }\r\n\r\n" +
           "{\"data\": \"" + Hex(kReply) + "\", \"dir\": \"in\", \"t\": 2}\r\n" +
           "{\"t\": 3, \"event\": \"write-error\", \"data\": \"" + Hex(kInfo) + "\"}\r\n",
       "{\"product\": \"3025\", \"vendor\": \"2dc8\", \"format\": 1, \"trace\": "
       "\"korvex-update\"}\r\n");
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_FALSE(Send(kInfo));
  EXPECT_EQ(replay->Mismatch(), "");
}

// A trace that went through another JSON tool or a mail program is the
// same trace: Python's json module (its spacing, CR LF), a writer that
// escapes what it may (slashes, letters), one that reorders the keys.
TEST_F(ReplayTest, ATraceWrittenAgainByAnotherJsonToolReadsTheSame) {
  const std::string version = Hex(kVersion), reply = Hex(kReply), info = Hex(kInfo);
  struct Case {
    const char* name;
    std::string header;
    std::string body;
  };
  const Case cases[] = {
      {"Python json.dumps, CR LF",
       "{\"trace\": \"korvex-update\", \"format\": 1, \"version\": \"2.16.0\", \"system\": "
       "\"test\", \"path\": \"sim:/replay\", \"vendor\": \"2dc8\", \"product\": \"3025\"}\r\n",
       "{\"t\": 1, \"dir\": \"out\", \"data\": \"" + version +
           "\"}\r\n{\"t\": 2, \"dir\": " + "\"in\", \"data\": \"" + reply +
           "\"}\r\n{\"t\": 3, \"event\": \"write-error\", " + "\"data\": \"" + info + "\"}\r\n"},
      {"escapes",
       R"({"trace":"korvex\u002dupdate","format":1,"path":"sim:\/replay","vendor":"2dc8",)"
       R"("product":"\u0033025"})"
       "\n",
       "{\"t\":1,\"dir\":\"\\u006fut\",\"data\":\"" + version + "\"}\n{\"t\":2,\"dir\":\"in\"," +
           "\"data\":\"" + reply + "\"}\n{\"t\":3,\"event\":\"write\\u002derror\",\"data\":\"" +
           info + "\"}\n"},
      {"sorted keys, tabs, pretty header",
       "{\n\t\"format\": 1,\n\t\"path\": \"sim:/replay\",\n\t\"product\": \"3025\",\n"
       "\t\"trace\": \"korvex-update\",\n\t\"vendor\": \"2dc8\"\n}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body.empty()) {
      // One object per line is what a trace is: a header spread over lines is not one.
      const std::string path = (m_dir / "pretty.jsonl").string();
      std::ofstream(path, std::ios::binary) << c.header << Out(kVersion);
      std::string error;
      EXPECT_FALSE(ReplayController::Load(path, true, &error));
      EXPECT_EQ(error, path + " is not a trace of this program (its first line does not say so)");
      continue;
    }
    Play(c.body, c.header);
    EXPECT_EQ(replay->RecordedPath(), "sim:/replay");
    EXPECT_EQ(replay->RequestCount(), 2u);
    ASSERT_TRUE(Send(kVersion));
    EXPECT_EQ(Receive(), HidReadStatus::Report);
    EXPECT_FALSE(Send(kInfo));
    EXPECT_EQ(replay->Mismatch(), "");
    writer.reset();
    reader.reset();
  }
}

// A line that is not JSON, or not a trace line, is refused with its
// number, wherever it stands; only a last line without its line feed (cut
// by a crash) is left out.
TEST_F(ReplayTest, ALineThatIsNotATraceLineIsRefusedWithItsNumber) {
  const std::string path = (m_dir / "trace.jsonl").string();
  const std::string version = Hex(kVersion);
  struct Case {
    std::string line;
    std::string says;  // empty: the trace is taken
  };
  const Case cases[] = {
      {"{\"t\":1,\"dir\":\"out\",\"data\":\"" + version + "\"\n", ": line 3 is not a trace line"},
      {"{\"t\":1,\"dir\":\"out\",\"data\":\"" + version + "\"} x\n",
       ": line 3 is not a trace line"},
      {"{\"t\":\"1\",\"dir\":\"out\",\"data\":\"" + version + "\"}\n",
       ": line 3 is not a trace line"},
      {"[1,\"out\"]\n", ": line 3 is not a trace line"},
      {"{\"t\":1,\"dir\":\"out\",\"data\":\"" + version + "\",}\n", ": line 3 is not a trace line"},
      {"{\"t\":1,\"dir\":\"out\",\"data\":\"05zz\"}\n", ": line 3 does not hold 64 bytes in hex"},
      {"{\"t\":1,\"dir\":\"out\",\"data\":" + std::string(70000, '1') + "}\n",
       " holds a line longer than any trace line"},
      {"\r\n", ""},
      {"{\"t\":1,\"dir\":\"out\",\"data\":\"" + version.substr(0, 20), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    std::ofstream(path, std::ios::binary) << kHeader << Out(kVersion) << c.line;
    std::string error;
    const std::shared_ptr<ReplayController> read = ReplayController::Load(path, true, &error);
    if (c.says.empty()) {
      ASSERT_TRUE(read) << error;
      EXPECT_EQ(read->RequestCount(), 1u);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, path + c.says);
    }
  }
}

// Pulled and plugged in again: the controller leaves and comes back at
// the same path (at once); a write the recorded program tried while it
// was away fails as it did, and what follows is answered as recorded.
TEST_F(ReplayTest, AControllerPluggedInAgainComesBack) {
  Play(Out(kVersion) + In(kReply) + Event("read-error") + Event("removal") + FailedWrite(kInfo) +
       Event("arrival") + Out(kVersion) + In(kReply));
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(Receive(), HidReadStatus::Failed);
  backend.DispatchEvents(sink);
  EXPECT_EQ(sink.events, (std::vector<uint32_t>{kDeviceRemoved, kDeviceArrived}));
  Reopen();
  EXPECT_FALSE(Send(kInfo));
  ASSERT_TRUE(Send(kVersion));
  EXPECT_EQ(Receive(), HidReadStatus::Report);
  EXPECT_EQ(replay->Mismatch(), "");
}

// A header this program would not write is refused when the trace is
// read, not found out as a controller that never shows up.
TEST_F(ReplayTest, AHeaderThisProgramDoesNotWriteIsRefused) {
  const std::string path = (m_dir / "trace.jsonl").string();
  const std::string start = "{\"trace\":\"korvex-update\",";
  struct Case {
    std::string header;
    std::string says;
  };
  const Case cases[] = {
      {start + "\"format\":7,\"vendor\":\"2dc8\",\"product\":\"3025\"}",
       " is a trace in format 7; this program reads format 1 only"},
      {start + "\"vendor\":\"2dc8\",\"product\":\"3025\"}",
       " is a trace in format none; this program reads format 1 only"},
      {start + "\"format\":1,\"vendor\":\"2dc8\",\"product\":\"3025x\"}",
       " does not name the controller it was recorded with"},
      {start + "\"format\":1,\"vendor\":\"2dc8\",\"product\":\"30\"}",
       " does not name the controller it was recorded with"},
      {start + "\"format\":1,\"vendor\":\"046d\",\"product\":\"c52b\"}",
       " was recorded with a device this program does not update (vendor 046d, product c52b)"},
      {start + "\"format\":1,\"vendor\":\"2dc8\",\"product\":\"1234\"}",
       " was recorded with a device this program does not update (vendor 2dc8, product 1234)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::ofstream(path, std::ios::binary) << c.header << "\n" << Out(kVersion) << In(kReply);
    std::string error;
    EXPECT_FALSE(ReplayController::Load(path, true, &error));
    EXPECT_EQ(error, path + c.says);
  }
}

// Requests that read the same to a person differ in a field: the message
// names it.
TEST_F(ReplayTest, ADivergenceInsideARequestNamesTheField) {
  // As long as a record, the longest of the frames built from them.
  const uint8_t recorded[RecordFrame::kRecordSize] = {1, 2, 3};
  const uint8_t other[RecordFrame::kRecordSize] = {1, 2, 4};
  const uint8_t info[16] = {};
  struct Case {
    Payload trace, sent;
    std::string says;
  };
  const Case cases[] = {
      {BuildWriteDataFrame(recorded, 47, 0x1000, 4096),
       BuildWriteDataFrame(other, 47, 0x1000, 4096),
       "(first different byte: 7, in the CRC and the data)"},
      {BuildSetInfoFrame(info, 16, 0x1234), BuildSetInfoFrame(info, 16, 0x1235),
       "(first different byte: 7, in the CRC)"},
      {BuildWriteRecordFrame(recorded, 3, 9), BuildWriteRecordFrame(other, 3, 9),
       "(first different byte: 6, in the record)"},
      {BuildWriteRecordFrame(recorded, 3, 9), BuildWriteRecordFrame(recorded, 3, 8),
       "(first different byte: 3, in the sum)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Play(Out(c.trace) + In(kReply));
    Send(c.sent);
    const std::string divergence = replay->Divergence();
    EXPECT_NE(divergence.find(c.says), std::string::npos) << divergence;
    backend.Unplug(device);
  }
}

}  // namespace
