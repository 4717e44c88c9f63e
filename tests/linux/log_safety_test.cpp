// The update log is written only into a regular file of its own: whatever
// someone planted under its name beside the program is left alone, and the
// log goes to the user's own folder instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/dialog_harness.h"
#include "support/environment.h"
#include "update/update_log.h"

namespace {

namespace fs = std::filesystem;

// Reads the raw bytes, so a two-byte BOM and two-byte characters count as they lie on disk. A
// missing file or an empty path gives an empty string, which makes the size checks below fail too.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Planted {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Puts something at log (the log's path beside the program); victim is a
  // file of the user's that must stay as it is.
  std::function<void(const std::string& log, const std::string& victim)> plant;
  const char* reason;  // empty: an ordinary failure, nothing to report
};

void PrintTo(const Planted& p, std::ostream* out) {
  *out << p.name;
}

class LogSafety : public DialogHarness, public ::testing::WithParamInterface<Planted> {
 protected:
  // Points both places a log can go at the test's own temporary folder, so no run touches the real
  // state folder. "state" is not created here: the planted cases need the program to make it.
  void SetUp() override {
    fs::create_directories(TempPath("program"));
    dlg->SetLogDirectory(TempPath("program"));
    SetEnv("XDG_STATE_HOME", TempPath("state").c_str());
    StartDialog();
  }
  void TearDown() override { UnsetEnv("XDG_STATE_HOME"); }
};

TEST_P(LogSafety, PlantedNameIsLeftAloneAndTheLogGoesToTheUsersFolder) {
  const std::string log = TempPath("program/1.txt");
  const std::string victim = TempPath("victim.txt");
  // The temporary stream closes at the end of this statement, so the text is on disk before plant
  // links to the file.
  std::ofstream(victim) << "the user's own file";
  GetParam().plant(log, victim);

  PressUpdate(TempPath("missing.dat"));

  // For the links to this file, a write through the planted name would land here. The hard link is
  // the same inode, so even rewriting 1.txt in place would show.
  EXPECT_EQ(Contents(victim), "the user's own file");
  EXPECT_EQ(dlg->LogPath(), TempPath("state/korvex-update/1.txt"));
  EXPECT_EQ(Contents(dlg->LogPath()).size(), 2u + 2 * 6) << "BOM and one line";
  if (GetParam().reason[0] == '\0') {
    EXPECT_EQ(dlg->LogRefusal(), "");
  } else {
    // The refusal is the refused path, a colon and the reason, so the message names the file
    // beside the program and not the one finally used.
    EXPECT_EQ(dlg->LogRefusal(), log + ": " + GetParam().reason);
  }
  struct stat status {};
  ASSERT_EQ(stat(TempPath("state/korvex-update").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "the user's folder is the user's alone";
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogSafety,
    ::testing::Values(
        Planted{"LinkToAFileOfTheUser",
                [](const std::string& log, const std::string& victim) {
                  fs::create_symlink(victim, log);
                },
                "it is a symbolic link"},
        Planted{"DanglingLink",
                [](const std::string& log, const std::string& victim) {
                  // The target does not exist, so a check that follows links would report the name
                  // as free.
                  fs::create_symlink(victim + ".new", log);
                },
                "it is a symbolic link"},
        Planted{"HardLinkToAFileOfTheUser",
                [](const std::string& log, const std::string& victim) {
                  fs::create_hard_link(victim, log);
                },
                "it has other hard links"},
        Planted{"Fifo",
                [](const std::string& log, const std::string&) { mkfifo(log.c_str(), 0600); },
                "it is not a regular file"},
        Planted{"DeviceNode",
                [](const std::string& log, const std::string&) {
                  // The link itself is what gets reported, not the device behind it, so the reason
                  // differs from the FIFO's.
                  fs::create_symlink("/dev/null", log);
                },
                "it is a symbolic link"},
        Planted{"Folder",
                [](const std::string& log, const std::string&) { fs::create_directory(log); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Not parameterized, so GetParam must not be called here or in SetUp.
TEST_F(LogSafety, AnOrdinaryOldLogIsRewrittenInPlace) {
  // These 37 bytes exceed the 14 of the new log (2 for the BOM, 6 characters of 2), so a rewrite
  // that failed to truncate would leave a tail and fail the size check.
  std::ofstream(TempPath("program/1.txt")) << "an older log, longer than the new one";
  PressUpdate(TempPath("missing.dat"));
  EXPECT_EQ(dlg->LogPath(), TempPath("program/1.txt"));
  EXPECT_EQ(dlg->LogRefusal(), "");
  EXPECT_EQ(Contents(dlg->LogPath()).size(), 2u + 2 * 6);
}

TEST_F(LogSafety, UsersFolderThatIsALinkIsNotUsed) {
  dlg->SetLogDirectory("");  // installed: straight to the user's folder
  fs::create_directories(TempPath("state"));
  fs::create_directories(TempPath("elsewhere"));
  // The last folder of the log's path is the link here, not the log file. With no other place
  // left, the path stays empty and nothing appears behind the link.
  fs::create_directory_symlink(TempPath("elsewhere"), TempPath("state/korvex-update"));
  PressUpdate(TempPath("missing.dat"));
  EXPECT_EQ(dlg->LogPath(), "");
  EXPECT_FALSE(fs::exists(TempPath("elsewhere/1.txt")));
}

}  // namespace
