// What the user is told when a controller cannot be opened, and the udev
// rule that prevents it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "device/device_state.h"
#include "platform/access_hint.h"
#include "platform/linux/hidraw_backend.h"
#include "platform/linux/open_holders.h"

namespace {

struct HintCase {
  HidOpenError error;
  std::vector<std::string> mentions;
};

TEST(LinuxAccessHint, NamesTheNodeTheControllerAndTheFix) {
  const HintCase cases[] = {
      {HidOpenError::AccessDenied, {"/dev/hidraw3", "2dc8:3025", "permission denied"}},
      {HidOpenError::NotFound, {"/dev/hidraw3", "2dc8:3025", "Replug"}},
      {HidOpenError::Busy, {"/dev/hidraw3", "2dc8:3025", "busy", "Close the programs"}},
      {HidOpenError::Other, {"/dev/hidraw3", "2dc8:3025", "other programs"}},
  };
  for (const HintCase& c : cases) {
    const std::string text =
        DescribeAccessProblems({{"/dev/hidraw3", kProductReportsVersion, c.error}});
    for (const std::string& word : c.mentions) {
      EXPECT_NE(text.find(word), std::string::npos) << "missing \"" << word << "\" in: " << text;
    }
    // Only the access case is cured by the rule; the others must not send
    // the user off installing it.
    EXPECT_EQ(text.find("udevadm") != std::string::npos, c.error == HidOpenError::AccessDenied)
        << text;
    // Without root another user's processes cannot be looked at.
    const bool holdable = c.error == HidOpenError::Busy || c.error == HidOpenError::Other;
    EXPECT_EQ(text.find("Only your own programs") != std::string::npos, holdable && geteuid() != 0)
        << text;
  }
  // The fix names the rule and how to apply it, whether or not it is
  // installed on this machine.
  for (const char* word :
       {"70-korvex-update.rules", "udevadm control --reload", "udevadm trigger", "replug"}) {
    EXPECT_NE(AccessFix().find(word), std::string::npos) << word << " in: " << AccessFix();
  }
  // Two refused controllers: both named, the fix said once.
  const std::string both = DescribeAccessProblems(
      {{"/dev/hidraw1", kProductNoVersionReport, HidOpenError::AccessDenied},
       {"/dev/hidraw2", kProductReportsVersion, HidOpenError::AccessDenied}});
  EXPECT_NE(both.find("/dev/hidraw1 (Korvex controller 2dc8:600d)"), std::string::npos) << both;
  EXPECT_NE(both.find("\nCannot open /dev/hidraw2"), std::string::npos) << both;
  EXPECT_EQ(both.find("udevadm trigger"), both.rfind("udevadm trigger")) << both;
  EXPECT_EQ(DescribeAccessProblems({}), "");
}

// The rule grants access to the user at the machine's seat only: over SSH
// the fix says what helps there. The rule to copy is one that exists, not
// a path that means something only in the source folder.
TEST(LinuxAccessHint, TheFixNamesAnExistingRuleAndWhatHelpsWithoutASeat) {
  const char* const kSsh[] = {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : kSsh) {
    const char* value = std::getenv(name);
    saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  struct Case {
    bool overSsh;
    bool seatAdvice;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    if (c.overSsh) setenv("SSH_CONNECTION", "10.0.0.2 50000 10.0.0.1 22", 1);
    const std::string fix = AccessFix();
    for (const char* word : {"GROUP=", "seat", "run it as root"}) {
      EXPECT_EQ(fix.find(word) != std::string::npos, c.seatAdvice) << word << " in: " << fix;
    }
    std::smatch copied;
    if (std::regex_search(fix, copied, std::regex("sudo cp '?([^ ']+)'? /etc/udev/rules.d/"))) {
      if (KORVEX_ADVICE_KNOWS_SOURCES) {
        EXPECT_EQ(copied[1].str()[0], '/') << fix;
        EXPECT_TRUE(std::filesystem::exists(copied[1].str())) << fix;
      } else {
        // Installed with the package; uninstalled, the sources' own name.
        EXPECT_EQ(copied[1].str(), "res/70-korvex-update.rules") << fix;
        EXPECT_EQ(fix.find(KORVEX_UDEV_RULE_FILE), std::string::npos) << fix;
      }
    }
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      setenv(kSsh[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(kSsh[i]);
    }
  }
}

// Root opens anything, so the refusal is seen from a child that has given
// up root. The child reports the HidOpenError as its exit code.
TEST(LinuxAccessHint, RefusedOpenIsAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  char path[] = "/tmp/korvex-node-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chmod(path, 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    LinuxHidBackend backend;
    HidOpenError error = HidOpenError::None;
    const bool opened = backend.Open(path, HidAccess::ReadWrite, &error) != nullptr;
    _exit(opened ? 101 : static_cast<int>(error));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(HidOpenError::AccessDenied));
}

TEST(LinuxAccessHint, ErrnoMapping) {
  const std::pair<int, HidOpenError> cases[] = {
      {EACCES, HidOpenError::AccessDenied}, {EPERM, HidOpenError::AccessDenied},
      {ENOENT, HidOpenError::NotFound},     {ENODEV, HidOpenError::NotFound},
      {ENXIO, HidOpenError::NotFound},      {EBUSY, HidOpenError::Busy},
      {EIO, HidOpenError::Other},
  };
  for (auto [err, expected] : cases) EXPECT_EQ(OpenErrorFromErrno(err), expected) << err;
}

// Another process with the controller's node open is named, whatever name
// reached the node; the program itself is not. A name made to retitle the
// terminal or hide what follows reaches it inert.
TEST(LinuxAccessHint, OtherProcessesHoldingTheNodeAreNamed) {
  char pattern[] = "/tmp/korvex-holders-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string node = folder + "/hidraw7";
  std::ofstream(node) << "node";
  const std::string alias = folder + "/alias";
  ASSERT_EQ(symlink(node.c_str(), alias.c_str()), 0);
  const int own = open(node.c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  EXPECT_EQ(DescribeOtherHolders(node), "") << "our own descriptor is not another program's";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    prctl(PR_SET_NAME, "\x1b]2;x\x07\x1b[8m\xff", 0, 0, 0);
    const int fd = open(alias.c_str(), O_RDONLY);
    [[maybe_unused]] const ssize_t w = write(ready[1], fd >= 0 ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  const std::string named = DescribeOtherHolders(node);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(own);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(named, "also open in \\x1B]2;x\\x07\\x1B[8m\\xFF (pid " + std::to_string(holder) + ")");
  std::filesystem::remove_all(folder);
}

// A process whose entries hang (its file system stalled) must not hold up
// the update: the look gives up at its bound and says so.
TEST(LinuxAccessHint, TheLookForHoldersGivesUpAtItsBound) {
  char pattern[] = "/tmp/korvex-stalled-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string node = folder + "/hidraw7";
  std::ofstream(node) << "node";
  const std::string proc = folder + "/proc";
  std::filesystem::create_directories(proc + "/4242/fd");
  ASSERT_EQ(symlink(node.c_str(), (proc + "/4242/fd/3").c_str()), 0);
  // Its name cannot be read until someone writes it: an open that hangs.
  const std::string comm = proc + "/4242/comm";
  ASSERT_EQ(mkfifo(comm.c_str(), 0600), 0);

  const OtherHolders stalled = FindOtherHolders(node, proc, std::chrono::milliseconds(100));
  EXPECT_TRUE(stalled.gaveUp);
  EXPECT_TRUE(stalled.found.empty());
  const std::string said = DescribeHolders(stalled);
  EXPECT_NE(said.find("gave up after 3 s"), std::string::npos) << said;
  EXPECT_EQ(DescribeHolders({{{7, "steam"}}, true}).find("also open in steam (pid 7), perhaps"),
            0u);
  EXPECT_EQ(DescribeHolders({}), "");

  // Let the look end. Past umockdev's preload, which holds its lock while
  // the look's open waits.
  const int writer = static_cast<int>(syscall(SYS_openat, AT_FDCWD, comm.c_str(), O_RDWR));
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "late\n", 5), 5);
  close(writer);
  std::filesystem::remove_all(folder);
}

TEST(LinuxHidId, ParsesTheHidIdProperty) {
  struct Case {
    const char* text;
    bool valid;
    uint16_t vendor, product;
  };
  const Case cases[] = {
      {"0003:00002DC8:00003025", true, 0x2DC8, 0x3025},
      {"0003:00002dc8:0000600d", true, 0x2DC8, 0x600D},
      {"0005:0000046D:0000B01A", true, 0x046D, 0xB01A},
      {"0003:00012DC8:00003025", false, 0, 0},  // vendor wider than 16 bits
      {"0003:00002DC8", false, 0, 0},
      {"0003::00003025", false, 0, 0},
      {"0003:00002DC8:3025x", false, 0, 0},
      {"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<HidIdentity> id = ParseHidId(c.text);
    const char* shown = c.text != nullptr ? c.text : "(null)";
    ASSERT_EQ(id.has_value(), c.valid) << shown;
    if (!id) continue;
    EXPECT_EQ(id->vendorId, c.vendor) << shown;
    EXPECT_EQ(id->productId, c.product) << shown;
  }
}

// The rule must cover every product discovery accepts, and grant access
// through the seat (uaccess), not to everyone.
TEST(LinuxUdevRule, CoversEveryAcceptedProduct) {
  std::ifstream file(KORVEX_UDEV_RULE_FILE);
  ASSERT_TRUE(file) << KORVEX_UDEV_RULE_FILE;
  std::stringstream content;
  content << file.rdbuf();
  const std::string rules = content.str();
  for (uint16_t product : {kProductNoVersionReport, kProductReportsVersion}) {
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04x", product);
    const std::regex line(std::string("(^|\\n)KERNEL==\"hidraw\\*\".*ATTRS\\{idVendor\\}==\"2dc8\","
                                      " ATTRS\\{idProduct\\}==\"") +
                          pid + "\", TAG\\+=\"uaccess\"");
    EXPECT_TRUE(std::regex_search(rules, line)) << "no rule for product " << pid;
  }
  EXPECT_EQ(rules.find("MODE"), std::string::npos);
  EXPECT_EQ(rules.find("GROUP"), std::string::npos);
}

}  // namespace
