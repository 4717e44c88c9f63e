// The record file keeps every whole line through crashes, never writes
// through something planted under its name, and keeps going where it can.
#include "station/record_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/environment.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A missing file reads as empty.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills in a minimal successful attempt. The port is the one field that varies, and the tests use
// it to tell records apart.
AttemptRecord Attempt(const std::string& port) {
  AttemptRecord a;
  a.start = a.end = "2026-12-16T17:03:05Z";
  a.port = port;
  a.result = AttemptResult::Success;
  return a;
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep runs at the same time apart. Leftovers from an earlier
    // process with the same ID are removed first.
    m_root = fs::temp_directory_path() /
             ("korvex-records-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "bench");
    // Sends the fallback folder into the test's own tree, so nothing is written to the real user's
    // state folder. Only bench is created here; the state folder has to come from the code under
    // test.
    SetEnv("XDG_STATE_HOME", (m_root / "state").c_str());
  }
  void TearDown() override {
    UnsetEnv("XDG_STATE_HOME");
    fs::remove_all(m_root);
  }
  std::string Path(const char* name) const { return (m_root / name).string(); }
  fs::path m_root;
};

TEST_F(RecordFileTest, AppendsAcrossRunsAndStartsAfterATornLine) {
  const std::string path = Path("bench/records.jsonl");
  std::string error, notice;
  {
    // The inner scope destroys the object, so the next one has to find the end of the file anew,
    // as a second run of the program would.
    RecordFile records(path);
    ASSERT_TRUE(records.Open(std::chrono::system_clock::now(), &error, &notice)) << error;
    ASSERT_TRUE(records.Append(Attempt("1-1"), &error)) << error;
  }
  // A power cut in the middle of the next line.
  { std::ofstream(path, std::ios::app) << R"({"start":"2026-12-16T17:04)"; }
  {
    RecordFile records(path);
    ASSERT_TRUE(records.Open(std::chrono::system_clock::now(), &error, &notice)) << error;
    ASSERT_TRUE(records.Append(Attempt("1-2"), &error)) << error;
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The torn text has no line end, so it must be closed off before the next record. Appended
  // directly, the two would share one unreadable line and the count would be 2.
  ASSERT_EQ(lines.size(), 3u) << Contents(path);
  EXPECT_EQ(ParseAttemptRecord(lines[0])->port, "1-1");
  EXPECT_FALSE(ParseAttemptRecord(lines[1]));
  EXPECT_EQ(ParseAttemptRecord(lines[2])->port, "1-2") << "the torn line swallowed it";
  // A torn line is handled without a word; the notice is for records that go elsewhere.
  EXPECT_TRUE(notice.empty());
}

TEST_F(RecordFileTest, WithoutAPathOneFilePerDayInTheUsersFolder) {
  RecordFile records("");
  std::string error, notice;
  // A fixed moment, so the day in the expected name doesn't depend on when the test runs.
  const auto day = std::chrono::system_clock::time_point(std::chrono::seconds(1797440585));
  ASSERT_TRUE(records.Open(day, &error, &notice)) << error;
  EXPECT_EQ(records.Path(), Path("state/korvex-update/station-2026-12-16.jsonl"));
}

// As the update log: a link, a FIFO or a device is left alone and the
// records go to the user's folder under the same name, said in the notice.
TEST_F(RecordFileTest, PlantedNamesAreLeftAlone) {
  const std::string victim = Path("victim.txt");
  std::ofstream(victim) << "the user's own file";
  struct Case {
    const char* name;
    // Puts the obstacle at the given path. The hard link is the subtle one: it looks like a
    // regular file, and only its link count tells that another name shares the contents.
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link", [&](const std::string& at) { fs::create_symlink(victim, at); }},
      {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"hard link", [&](const std::string& at) { fs::create_hard_link(victim, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = Path(("bench/" + std::string(c.name) + ".jsonl").c_str());
    c.plant(at);
    RecordFile records(at);
    std::string error, notice;
    ASSERT_TRUE(records.Open(std::chrono::system_clock::now(), &error, &notice)) << error;
    EXPECT_EQ(records.Path(),
              Path(("state/korvex-update/" + std::string(c.name) + ".jsonl").c_str()));
    // The notice must contain the path that was asked for, so the user can see which name was
    // passed over.
    EXPECT_NE(notice.find(at), std::string::npos) << notice;
    ASSERT_TRUE(records.Append(Attempt("1-1"), &error)) << error;
    // Checked after the append, since opening alone might leave the contents as they were. A
    // record written through either link would show up here.
    EXPECT_EQ(Contents(victim), "the user's own file");
  }
  // Nowhere to go: said, not hidden.
  RecordFile device("/dev/null");
  // With both variables gone there is no user folder to fall back to, so the refused device leaves
  // Open with nothing but an error to return.
  UnsetEnv("XDG_STATE_HOME");
  UnsetEnv("HOME");
  std::string error, notice;
  EXPECT_FALSE(device.Open(std::chrono::system_clock::now(), &error, &notice));
  EXPECT_FALSE(error.empty());
}

// A full disk (here a file size limit, which fails the same way part of
// the way through a line): the records' path stays known, for the summary.
TEST_F(RecordFileTest, AFullDiskKeepsThePath) {
  const std::string path = Path("bench/records.jsonl");
  RecordFile records(path);
  std::string error, notice;
  ASSERT_TRUE(records.Open(std::chrono::system_clock::now(), &error, &notice)) << error;
  ASSERT_TRUE(records.Append(Attempt("1-1"), &error)) << error;
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = static_cast<rlim_t>(fs::file_size(path) + 10);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_FALSE(records.Append(Attempt("1-2"), &error));
  EXPECT_FALSE(records.Append(Attempt("1-3"), &error));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(records.Path(), path);
  // Room again: the next record starts on a line of its own.
  ASSERT_TRUE(records.Append(Attempt("1-4"), &error)) << error;
  EXPECT_EQ(records.Path(), path);
  std::ifstream in(path);
  std::vector<std::string> ports;
  for (std::string line; std::getline(in, line);) {
    if (const auto record = ParseAttemptRecord(line)) ports.push_back(record->port);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-4"})) << Contents(path);
}

}  // namespace
