// What --trace records: the header, every report both ways in order, read
// time-outs, removals; and the file's own safety.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/tracing_backend.h"
#include "protocol/frames.h"
#include "sim/replay_controller.h"
#include "sim/sim_backend.h"

namespace {

namespace fs = std::filesystem;

// Line ends are stripped. A file that can't be opened gives an empty vector, which the count
// checks then report.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WireTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp puts the real name in place of
    // the X characters.
    char pattern[] = "/tmp/korvex-trace-XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string m_dir;
};

TEST_F(WireTraceTest, RecordsTheHeaderReportsTimeoutsAndRemoval) {
  const std::string path = m_dir + "/run.jsonl";
  std::string error;
  std::shared_ptr<WireTrace> trace = WireTrace::Create(path, &error);
  ASSERT_TRUE(trace) << error;

  auto sim = std::make_unique<SimHidBackend>();
  // Taken before the move below. Moving the unique_ptr changes the owner and not the object's
  // place, so this stays valid as long as the tracing backend lives.
  SimHidBackend& inner = *sim;
  const std::string device = inner.Plug(std::make_shared<EmulatedController>(), "sim:traced");
  TracingBackend backend(std::move(sim), trace);
  ASSERT_EQ(backend.Enumerate().size(), 1u);
  auto writer = backend.Open(device, HidAccess::Write, nullptr);
  auto reader = backend.Open(device, HidAccess::Read, nullptr);
  ASSERT_TRUE(writer && reader);

  const Payload query = BuildCommandFrame(CMD_GET_VERSION, nullptr, 0, 0, 0);
  uint8_t report[65] = {};
  std::copy(query.begin(), query.end(), report + 1);
  ASSERT_TRUE(writer->Write(report, sizeof report));
  uint8_t reply[64] = {};
  size_t got = 0;
  // The write above has already led to a reply, so the long limit isn't used up. The next read
  // finds nothing more and runs into its 5 ms.
  ASSERT_EQ(reader->Read(reply, sizeof reply, &got, 1000), HidReadStatus::Report);
  EXPECT_EQ(reader->Read(reply, sizeof reply, &got, 5), HidReadStatus::Timeout);
  // Done on the inner backend, so the tracer learns of the removal only through the failing read.
  inner.Unplug(device);
  EXPECT_EQ(reader->Read(reply, sizeof reply, &got, 5), HidReadStatus::Failed);

  // Read while the trace is still open, so each line must have reached the file without waiting
  // for a close.
  const std::vector<std::string> lines = Lines(path);
  // One header, one line out, one in, the time-out and the read error. Opening the device twice
  // must not add a second header.
  ASSERT_EQ(lines.size(), 5u);
  // A search held to position 0 is a starts-with test. The version value after it is left
  // unchecked.
  EXPECT_EQ(lines[0].rfind("{\"trace\":\"korvex-update\",\"format\":1,\"version\":\"", 0), 0u);
  EXPECT_NE(lines[0].find("\"path\":\"sim:traced\",\"vendor\":\"2dc8\",\"product\":\"3025\"}"),
            std::string::npos)
      << lines[0];
  // Built from the 64-byte payload and not from the 65-byte report, so the trace must leave out
  // the leading report ID.
  std::string sentHex;
  for (const uint8_t byte : query) {
    // Room for two hex digits and the closing zero that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    sentHex += two;
  }
  EXPECT_NE(lines[1].find("\"dir\":\"out\",\"data\":\"" + sentHex + "\"}"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\"dir\":\"in\",\"data\":\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("\"event\":\"timeout\",\"ms\":5}"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("\"event\":\"read-error\"}"), std::string::npos) << lines[4];
  // Times in microseconds since the start, never going back.
  long previous = -1;
  // Starts at 1 because the header has no time. The number follows five leading characters, and
  // stol stops at the first character after it.
  for (size_t i = 1; i < lines.size(); ++i) {
    const long t = std::stol(lines[i].substr(5));
    // Equal times are accepted, since two events can fall in the same microsecond.
    EXPECT_GE(t, previous);
    previous = t;
  }
}

// What the trace writes is read back as it was, by this program's reader as
// by any JSON reader: a path's characters stay themselves (not one escape
// per byte), a byte that is not UTF-8 reads as its Latin-1 letter, and a
// control character, shown as the replayed device's path, as \xNN.
TEST_F(WireTraceTest, ThePathReadsBackAsItWasWritten) {
  struct Case {
    std::string path;
    std::string readBack;
  };
  const Case cases[] = {
      {"/dev/hidraw-é-固件", "/dev/hidraw-é-固件"},
      {"sim:\"q\"\\b", "sim:\"q\"\\b"},
      // Shown as a device's path: nothing in it may reach a terminal raw.
      {"sim:\x1b]2;title\x07", "sim:\\x1B]2;title\\x07"},
      {"sim:fw-\xe9", "sim:fw-é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string file = m_dir + "/path.jsonl";
    fs::remove(file);
    std::string error;
    std::shared_ptr<WireTrace> trace = WireTrace::Create(file, &error);
    ASSERT_TRUE(trace) << error;
    auto sim = std::make_unique<SimHidBackend>();
    const std::string device = sim->Plug(std::make_shared<EmulatedController>(), c.path);
    TracingBackend backend(std::move(sim), trace);
    ASSERT_EQ(backend.Enumerate().size(), 1u);
    auto writer = backend.Open(device, HidAccess::Write, nullptr);
    ASSERT_TRUE(writer);
    const Payload query = BuildCommandFrame(CMD_GET_VERSION, nullptr, 0, 0, 0);
    uint8_t report[65] = {};
    std::copy(query.begin(), query.end(), report + 1);
    ASSERT_TRUE(writer->Write(report, sizeof report));
    writer.reset();
    const std::shared_ptr<ReplayController> replay = ReplayController::Load(file, true, &error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->RecordedPath(), c.readBack);
    EXPECT_EQ(replay->RequestCount(), 1u);
  }
}

// A write the controller did not take never crossed the wire: it is a
// failed write with its bytes, not a report sent.
TEST_F(WireTraceTest, AFailedWriteIsRecordedAsOne) {
  const std::string path = m_dir + "/pulled.jsonl";
  std::string error;
  std::shared_ptr<WireTrace> trace = WireTrace::Create(path, &error);
  ASSERT_TRUE(trace) << error;
  auto sim = std::make_unique<SimHidBackend>();
  SimHidBackend& inner = *sim;
  const std::string device = inner.Plug(std::make_shared<EmulatedController>(), "sim:pulled");
  TracingBackend backend(std::move(sim), trace);
  backend.Enumerate();
  auto writer = backend.Open(device, HidAccess::Write, nullptr);
  ASSERT_TRUE(writer);
  inner.Unplug(device);
  uint8_t report[65] = {};
  report[1] = 0x07;
  EXPECT_FALSE(writer->Write(report, sizeof report));

  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(
      lines[1].find("\"event\":\"write-error\",\"data\":\"07" + std::string(126, '0') + "\"}"),
      std::string::npos)
      << lines[1];
}

// The trace is written with the log's care: a name that leads somewhere
// else is refused, and what it points at is left as it was.
TEST_F(WireTraceTest, PlantedNamesAreRefused) {
  const std::string victim = m_dir + "/victim.txt";
  std::ofstream(victim) << "the user's own file";
  fs::create_symlink(victim, m_dir + "/link.jsonl");
  // Opening a FIFO for writing normally blocks until a reader appears, and none does here, so a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((m_dir + "/fifo.jsonl").c_str(), 0600), 0);
  for (const std::string name : {"link.jsonl", "fifo.jsonl"}) {
    // Declared inside the loop, so a reason left by the first name can't pass for the second.
    std::string error;
    EXPECT_FALSE(WireTrace::Create(m_dir + "/" + name, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  std::string deviceError;
  EXPECT_FALSE(WireTrace::Create("/dev/null", &deviceError)) << "a device is no trace file";
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file");
}

// A full disk ends the trace with its reason, and nothing else fails.
TEST(WireTraceFull, AFullDiskEndsTheTraceWithItsReason) {
  // A host file on which every operation fails. Only WriteAll gives a reason, so that text is the
  // one the trace can pass on.
  class FullFile : public HostFile {
   public:
    bool Describe(Kind*, uint64_t*, std::string*) override { return false; }
    int64_t Read(void*, size_t, std::string*) override { return -1; }
    bool WriteAll(const void*, size_t, std::string* error) override {
      *error = "No space left on device";
      return false;
    }
    bool Seek(uint64_t, std::string*) override { return false; }
    bool Sync(std::string*) override { return false; }
  };
  WireTrace trace(std::make_unique<FullFile>());
  EXPECT_FALSE(trace.Broken());
  const uint8_t payload[64] = {};
  // Neither call returns a result, so the failure shows only in the trace's own state. The second
  // call checks that sending more to a broken trace does no harm and keeps the reason.
  trace.Sent(payload, sizeof payload);
  trace.Received(payload, sizeof payload);
  EXPECT_TRUE(trace.Broken());
  EXPECT_EQ(trace.BrokenReason(), "No space left on device");
}

}  // namespace
