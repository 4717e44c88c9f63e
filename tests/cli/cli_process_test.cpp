// korvex-update-cli as a process: what it prints and how it exits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "image_builder.h"
#include "sim/sim_presets.h"
#include "station/attempt_record.h"
#include "strict_json.h"
#include "support/broken_images.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "update/exit_codes.h"
#include "update/update_log.h"

namespace {

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-cli-XXXXXX";
    m_dir = mkdtemp(pattern);
    // Each test's children have a state folder of their own: what one
    // test's emulated controller was left with never reaches another's,
    // nor the user's.
    SetEnv("XDG_STATE_HOME", (m_dir + "/state").c_str());
  }
  void TearDown() override {
    UnsetEnv("XDG_STATE_HOME");
    std::filesystem::remove_all(m_dir);
  }

  std::string Image(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = m_dir + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  static ChildResult Cli(std::vector<std::string> args, const std::string& input = {},
                         std::vector<std::string> env = {}) {
    args.insert(args.begin(), KORVEX_CLI_PATH);
    env.push_back("LANG=en_US.UTF-8");
    return RunChild(args, input, env);
  }

  std::string m_dir;
};

TEST_F(CliProcess, SimulatedFlashSucceeds) {
  const ChildResult r = Cli({"--simulate", "flash", KORVEX_SAMPLE_IMAGE, "--yes"});
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("firmware V1.6"), std::string::npos);
  EXPECT_NE(r.out.find("Updated successful!"), std::string::npos);
  EXPECT_NE(r.err.find("progress 100%"), std::string::npos)
      << "plain progress lines when not a terminal";
}

// A program run from its build or unpacked folder keeps 1.txt beside
// itself; an installed one never writes into the system's program folder,
// whoever runs it (root included), and uses the user's own folder.
TEST_F(CliProcess, LogIsBesideAPortableProgramAndInTheUsersFolderForAnInstalledOne) {
  namespace fs = std::filesystem;
  const std::string state = m_dir + "/state";
  const std::string env = "XDG_STATE_HOME=" + state;
  struct Case {
    const char* program;
    std::string expectedLog;
  };
  const Case cases[] = {
      {KORVEX_CLI_PATH, fs::path(KORVEX_CLI_PATH).parent_path() / "1.txt"},
      {KORVEX_INSTALLED_CLI_PATH, state + "/korvex-update/1.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path besideProgram = fs::path(c.program).parent_path() / "1.txt";
    fs::remove(besideProgram);
    fs::remove_all(state);
    const ChildResult r =
        RunChild({c.program, "--simulate", "--json", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, {},
                 {"LANG=en_US.UTF-8", env});
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(r.out.find("\"log\":\"" + c.expectedLog + "\""), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(c.expectedLog));
    EXPECT_EQ(fs::exists(besideProgram), c.expectedLog == besideProgram.string());
  }
}

// Run through sudo, the program works but says once that the udev rule is
// the lasting fix; not for the emulated controller, which needs no rights.
TEST_F(CliProcess, RunThroughSudoPointsOnceAtTheUdevRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string hint = "Running as root through sudo";
  for (const char* command : {"list", "info"}) {
    SCOPED_TRACE(command);
    const ChildResult real = Cli({command}, {}, {"SUDO_USER=someone"});
    const std::string all = real.out + real.err;
    EXPECT_NE(all.find(hint), std::string::npos) << all;
    EXPECT_EQ(all.find(hint), all.rfind(hint)) << "once: " << all;
    EXPECT_NE(all.find("udevadm trigger"), std::string::npos) << all;
    const ChildResult simulated = Cli({"--simulate", command}, {}, {"SUDO_USER=someone"});
    EXPECT_EQ((simulated.out + simulated.err).find(hint), std::string::npos);
    const ChildResult plainRoot = Cli({command}, {}, {"SUDO_USER="});
    EXPECT_EQ((plainRoot.out + plainRoot.err).find(hint), std::string::npos);
  }
}

// A reader that goes away early (`| head -n 1`) loses the rest of the
// output, never the update: it runs to its end and exits with its status.
TEST_F(CliProcess, ClosedOutputPipeLosesOutputNotTheUpdate) {
  struct Case {
    std::vector<std::string> args;
    ChildStream closed;
  };
  const Case cases[] = {
      {{"--simulate", "--json", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, ChildStream::Stdout},
      {{"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, ChildStream::Stdout},
      {{"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, ChildStream::Stderr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) +
                 (c.closed == ChildStream::Stdout ? " stdout closed" : " stderr closed"));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), KORVEX_CLI_PATH);
    const ChildResult r = RunChildClosingAfterFirstLine(argv, c.closed, {"LANG=en_US.UTF-8"});
    EXPECT_EQ(r.signal, 0) << "killed by a signal";
    // 0 only when the update ended with "Updated successful!".
    EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
    if (c.closed == ChildStream::Stdout) {
      EXPECT_NE(r.err.find("standard output was closed"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.out.find("Updated successful!"), std::string::npos) << r.out;
    }
  }
}

// The language of our texts and of the C library's (strerror) follows
// the locale; Chinese only where the locale's codeset is UTF-8. No Chinese
// locale need be installed: a locale that is missing counts by its name.
// --lang wins over both, since the user asked for it.
TEST_F(CliProcess, LanguageFollowsTheLocale) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> options;
    const char* expected;
  };
  const Case cases[] = {
      {{"LC_ALL=C", "LANGUAGE=zh_CN:en"}, {}, "Cannot open"},
      {{"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"}, {}, "无法打开"},
      {{"LANG=zh_CN.UTF-8"}, {}, "无法打开"},
      {{"LANG=zh_CN.GB2312"}, {}, "Cannot open"},
      {{"LANG=zh_CN"}, {}, "Cannot open"},  // that locale's codeset is GB2312
      {{"LC_ALL=C"}, {"--lang=zh_CN"}, "无法打开"},
      {{"LANG=en_US.UTF-8"}, {"--lang", "zh-CN"}, "无法打开"},
      {{"LANG=zh_CN.UTF-8"}, {"--lang=en"}, "Cannot open"},
      {{"LANG=de_DE.UTF-8"}, {}, " kann nicht geöffnet werden"},
      {{"LANG=de_DE.ISO-8859-1"}, {}, "Cannot open"},
      {{"LC_ALL=C"}, {"--lang=de"}, " kann nicht geöffnet werden"},
      {{"LANG=ru_RU.UTF-8"}, {}, "Не удаётся открыть "},
      {{"LANGUAGE=ja:en", "LANG=en_US.UTF-8"}, {}, " を開けません: "},
      {{"LANG=ja_JP.eucJP"}, {}, "Cannot open"},
      {{"LANG=pl_PL.UTF-8"}, {}, "Nie można otworzyć "},
      {{"LC_ALL=C"}, {"--lang=tr"}, " açılamıyor: "},
  };
  const std::string missing = m_dir + "/missing.dat";
  for (const Case& c : cases) {
    std::vector<std::string> environment = {
        "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG="};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    std::vector<std::string> args = {KORVEX_CLI_PATH};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"inspect", missing});
    const ChildResult r = RunChild(args, {}, environment);
    EXPECT_EQ(r.exitCode, kExitImageRefused);
    EXPECT_NE(r.err.find(c.expected), std::string::npos)
        << ::testing::PrintToString(args) << "\n"
        << ::testing::PrintToString(c.environment) << "\n"
        << r.err;
  }
  // A language without texts is a usage error that names those there are.
  const ChildResult unknown =
      RunChild({KORVEX_CLI_PATH, "--lang=x\x1b[2J", "inspect", missing}, {}, {"LANG=C.UTF-8"});
  EXPECT_EQ(unknown.exitCode, kExitUsage);
  EXPECT_NE(unknown.err.find("'--lang' takes one of the languages en, zh_CN, ru, de, ja, es, "
                             "pt_BR, fr, pl, tr, ko, zh_TW, not"),
            std::string::npos)
      << unknown.err;
  EXPECT_EQ(unknown.err.find('\x1b'), std::string::npos) << unknown.err;

  // The C library's texts need its translations (Debian's libc-l10n).
  if (!std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/libc.mo")) {
    GTEST_SKIP() << "no German texts of the C library installed";
  }
  const ChildResult german = RunChild({KORVEX_CLI_PATH, "inspect", missing}, {},
                                      {"LC_ALL=C.UTF-8", "LC_MESSAGES=", "LANG=", "LANGUAGE=de"});
  EXPECT_NE(german.err.find(missing + " kann nicht geöffnet werden: Datei oder Verzeichnis nicht "
                                      "gefunden"),
            std::string::npos)
      << "our texts and the C library's in German\n"
      << german.err;
}

TEST_F(CliProcess, ConfirmationIsAskedOnTheTerminal) {
  struct Case {
    const char* answer;
    int exitCode;
  };
  for (const Case& c :
       {Case{"n\n", kExitCancelled}, Case{"", kExitCancelled}, Case{"y\n", kExitOk}}) {
    const ChildResult r = Cli({"flash", "--simulate", KORVEX_SAMPLE_IMAGE}, c.answer);
    EXPECT_EQ(r.exitCode, c.exitCode) << "answer '" << c.answer << "'\n" << r.err;
    EXPECT_NE(r.err.find("Write this firmware?"), std::string::npos);
    // An input that ended unanswered is no terminal to ask: the user is
    // told so and how to confirm, not left with a silent cancel.
    EXPECT_EQ(r.err.find("--yes") != std::string::npos, c.answer[0] == '\0') << r.err;
  }
  const std::vector<std::string> others[] = {
      {"--simulate", "flash", "--all", KORVEX_SAMPLE_IMAGE},
      {"--simulate", "--record", m_dir + "/records.jsonl", "station", KORVEX_SAMPLE_IMAGE},
  };
  for (const std::vector<std::string>& args : others) {
    const ChildResult r = Cli(args);
    EXPECT_EQ(r.exitCode, kExitCancelled) << args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << args[2] << "\n" << r.err;
  }
}

// On a terminal that takes no cursor control (TERM=dumb) progress comes
// as plain lines; an ordinary terminal gets the redrawn bar.
TEST_F(CliProcess, DumbTerminalGetsPlainLines) {
  if (ChildrenRunUnderEmulator()) GTEST_SKIP() << "runs the program on a pseudo-terminal";
  for (const char* term : {"xterm", "dumb"}) {
    const std::string command =
        std::string(KORVEX_CLI_PATH) + " flash --simulate --yes " + KORVEX_SAMPLE_IMAGE;
    const ChildResult r =
        RunChild({"script", "-qec", command, "/dev/null"}, {}, {std::string("TERM=") + term});
    EXPECT_EQ(r.exitCode, kExitOk) << term << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find('\x1b') == std::string::npos, std::string(term) == "dumb") << term << "\n"
                                                                                    << r.out;
  }
}

TEST_F(CliProcess, RefusedImages) {
  SectionSpec oldFormat;
  oldFormat.tag = 0xE0;
  oldFormat.data = PatternBytes(4096, 1);
  SectionSpec otherProduct;
  otherProduct.pid = 0x2030;
  otherProduct.data = PatternBytes(4096, 1);
  SectionSpec second;
  second.addr = 0x40000;
  second.data = PatternBytes(4096, 2);
  struct Case {
    std::string file;
    const char* expected;
  };
  const Case cases[] = {
      {Image(BuildImage({oldFormat, second}), "old.dat"), "文件不匹配"},
      {Image(std::vector<uint8_t>(10, 1), "short.dat"), "文件不匹配"},
      {Image(BuildImage({otherProduct, second}), "other.dat"), "product type 0x2030"},
      {m_dir + "/missing.dat", "Cannot open"},
      {m_dir + "/\x1b]2;x\x07\xff.dat", "/\\x1B]2;x\\x07\\xFF.dat"},
      {m_dir, "it is a folder"},
      {"/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    const ChildResult r = Cli({"--simulate", "--yes", "flash", c.file});
    EXPECT_EQ(r.exitCode, kExitImageRefused) << c.file << "\n" << r.err;
    EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << c.file << "\n"
                                                                   << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
  }
}

// An image that is a FIFO nobody writes would hold an open that waits for
// a writer for ever; it is refused at once, as a device or a folder is,
// by inspect, flash and flash --all alike, and nothing reaches a
// controller. Each run has a bound, so that a regression fails here
// instead of hanging the suite.
TEST_F(CliProcess, ImageThatIsNotARegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = m_dir + "/img.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = m_dir + "/folder.dat";
  std::filesystem::create_directory(folder);
  struct File {
    std::string path;
    const char* reason;
  };
  const File files[] = {
      {fifo, "it is not a regular file but a FIFO"},
      {"/dev/zero", "it is not a regular file but a character device"},
      {folder, "it is a folder"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"inspect"},
      {"--simulate", "--json", "--yes", "flash"},
      {"--simulate", "--simulate-controllers", "2", "--json", "--yes", "flash", "--all"},
  };
  for (const File& file : files) {
    for (const std::vector<std::string>& command : commands) {
      // The program first, not inserted in front: with a long build path
      // that insert trips GCC 12's -Warray-bounds at -O2.
      std::vector<std::string> args = {KORVEX_CLI_PATH};
      args.insert(args.end(), command.begin(), command.end());
      args.push_back(file.path);
      SCOPED_TRACE(::testing::PrintToString(command) + " " + file.path);
      const ChildResult r = RunChildWithin(args, 15000, {}, {"LANG=en_US.UTF-8"});
      if (r.timedOut) {
        ADD_FAILURE() << "still waiting on the image after 15 s";
        continue;
      }
      EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("Cannot open " + file.path + ": " + file.reason),
                std::string::npos)
          << r.out << r.err;
      // Neither a question nor a step of an update, on any controller.
      for (const char* event : {"\"confirm\"", "\"progress\"", "\"phase\"", "\"device\""}) {
        EXPECT_EQ(r.out.find(event), std::string::npos) << event << "\n" << r.out;
      }
    }
  }
}

// Each broken file: `inspect` and `flash` both name what is wrong, and the
// update ends as refused with nothing written.
TEST_F(CliProcess, BrokenImagesAreExplained) {
  int index = 0;
  for (const BrokenImage& image : BrokenImages()) {
    SCOPED_TRACE(image.name);
    const std::string file = Image(image.bytes, "broken" + std::to_string(index++) + ".dat");
    const ChildResult inspect = Cli({"inspect", file});
    EXPECT_NE(inspect.out.find(image.reason), std::string::npos) << inspect.out;
    if (image.thirdSectionLayout) {
      // The emulated controller takes the two-section layout, which these pass.
      EXPECT_EQ(inspect.exitCode, kExitOk);
      EXPECT_NE(inspect.out.find("third-section layout: not possible"), std::string::npos);
      continue;
    }
    EXPECT_EQ(inspect.exitCode, kExitImageRefused);
    EXPECT_NE(inspect.out.find("accepted: no ("), std::string::npos) << inspect.out;

    const ChildResult flash = Cli({"--simulate", "--yes", "flash", file});
    const std::string said = flash.out + flash.err;
    EXPECT_EQ(flash.exitCode, kExitImageRefused) << said;
    EXPECT_NE(said.find("文件不匹配"), std::string::npos) << said;
    EXPECT_NE(said.find(image.reason), std::string::npos) << said;
    EXPECT_NE(said.find("Nothing was written"), std::string::npos) << said;
  }
}

// The device-path line is for debugging: a plain run leaves it out.
TEST_F(CliProcess, DiagnosticLinesOnlyWhenAskedFor) {
  struct Case {
    std::vector<std::string> extraArgs;
    std::vector<std::string> env;
    bool shown;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{}, {"KORVEX_DEBUG=0"}, false},
      {{"--verbose"}, {}, true},
      {{}, {"KORVEX_DEBUG=1"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const ChildResult r = Cli(args, {}, c.env);
    SCOPED_TRACE(::testing::PrintToString(c.extraArgs) + ::testing::PrintToString(c.env));
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_EQ(r.err.find("m_DevicePath:") != std::string::npos, c.shown) << r.err;
  }
}

TEST_F(CliProcess, NoControllerConnected) {
  if (ChildrenRunUnderEmulator()) {
    GTEST_SKIP() << "umockdev's preload cannot reach into a program that an emulator runs";
  }
  // An empty emulated system: no hidraw devices at all.
  const ChildResult r =
      RunChild({"umockdev-wrapper", KORVEX_CLI_PATH, "flash", KORVEX_SAMPLE_IMAGE, "--yes"});
  EXPECT_EQ(r.exitCode, kExitNoController) << r.err;
  EXPECT_NE(r.err.find("No supported controller"), std::string::npos);
  // An image that cannot be read is said first: no use looking for a
  // controller to write it into.
  const ChildResult missing =
      RunChild({"umockdev-wrapper", KORVEX_CLI_PATH, "flash", m_dir + "/missing.dat", "--yes"});
  EXPECT_EQ(missing.exitCode, kExitImageRefused) << missing.err;
  EXPECT_NE(missing.out.find("Cannot open " + m_dir + "/missing.dat"), std::string::npos)
      << missing.out;
  EXPECT_EQ(missing.err.find("No supported controller"), std::string::npos) << missing.err;
}

TEST_F(CliProcess, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{},
        {"frobnicate"},
        {"flash"},
        {"--simulate=1234", "info"},
        {"list", "--bogus"},
        {"inspect", "a.dat", "b.dat"},
        {"--simulate", "plan"},
        {"--simulate", "verify", "a.dat", "b.dat"},
        {"--simulate", "--all", "verify", "a.dat"},
        {"--simulate-controllers=2", "list"},
        {"--simulate", "--simulate-controllers=0", "list"},
        {"--simulate", "--simulate-reply-ms", "1e3", "list"},
        // An option is not the value of the option before it.
        {"--simulate", "--log", "--json", "--yes", "flash", KORVEX_SAMPLE_IMAGE},
        {"--simulate", "--device", "--yes", "flash", KORVEX_SAMPLE_IMAGE}}) {
    EXPECT_EQ(Cli(args).exitCode, kExitUsage) << ::testing::PrintToString(args);
  }
  const ChildResult logThenJson =
      Cli({"--simulate", "--log", "--json", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_NE(logThenJson.err.find("'--log' needs a file name"), std::string::npos)
      << logThenJson.err;
  EXPECT_EQ(logThenJson.out, "") << "nothing was run";
  const ChildResult help = Cli({"--help"});
  EXPECT_EQ(help.exitCode, kExitOk);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

// "--" ends the options: an image whose name starts with a dash is
// inspected, not refused as an option.
TEST_F(CliProcess, DoubleDashEndsTheOptions) {
  const std::string dashed = m_dir + "/-fw.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, dashed);
  // The children start in the folder of the image.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(m_dir);
  const ChildResult refused = Cli({"inspect", "-fw.dat"});
  EXPECT_EQ(refused.exitCode, kExitUsage);
  EXPECT_NE(refused.err.find("unknown option '-fw.dat'"), std::string::npos) << refused.err;
  const ChildResult inspected = Cli({"--json", "inspect", "--", "-fw.dat"});
  std::filesystem::current_path(before);
  EXPECT_EQ(inspected.exitCode, kExitOk) << inspected.err;
  EXPECT_NE(inspected.out.find("-fw.dat"), std::string::npos) << inspected.out;
  const ChildResult notAnOption = Cli({"--", "--json", "list"});
  EXPECT_EQ(notAnOption.exitCode, kExitUsage);
  EXPECT_NE(notAnOption.err.find("unknown command '--json'"), std::string::npos) << notAnOption.err;
}

// "COMMAND --help" is that command's help: its line and the options that
// go with it; a slip in an option's name gets the nearest one.
TEST_F(CliProcess, OneCommandsHelpAndTheNearestOption) {
  const ChildResult flash = Cli({"flash", "--help"});
  EXPECT_EQ(flash.exitCode, kExitOk) << flash.err;
  EXPECT_EQ(FirstLine(flash.out), "Usage: korvex-update-cli [OPTIONS] flash FILE");
  for (const char* shown : {"  flash FILE     write FILE", "--all", "--expect-sha256 HEX",
                            "--stall-seconds N", "--log FILE", "--help"}) {
    EXPECT_NE(flash.out.find(shown), std::string::npos) << shown << "\n" << flash.out;
  }
  for (const char* other : {"--csv", "--record FILE", "--max-parallel", "  list "}) {
    EXPECT_EQ(flash.out.find(other), std::string::npos) << other << "\n" << flash.out;
  }
  const ChildResult records = Cli({"--csv", "records", "--help"});
  EXPECT_EQ(records.exitCode, kExitOk);
  EXPECT_NE(records.out.find("--csv"), std::string::npos) << records.out;
  EXPECT_EQ(records.out.find("--device"), std::string::npos) << records.out;
  // Before the command, the whole help, as ever.
  EXPECT_NE(Cli({"--help", "flash"}).out.find("Exit status:"), std::string::npos);
  const ChildResult unknown = Cli({"flsh", "--help"});
  EXPECT_EQ(unknown.exitCode, kExitUsage);
  EXPECT_NE(unknown.err.find("unknown command 'flsh'"), std::string::npos) << unknown.err;

  const ChildResult slip = Cli({"--simulate", "--stall-secs=9", "flash", "x.dat"});
  EXPECT_EQ(slip.exitCode, kExitUsage);
  EXPECT_EQ(FirstLine(slip.err),
            "korvex-update-cli: unknown option '--stall-secs=9' (did you mean "
            "'--stall-seconds'?)");
}

// Several emulated controllers, each updated by a child process of its own
// (the emulated flash lives in the child, so success is what each child
// verified by reading its blocks back).
TEST_F(CliProcess, FlashAllUpdatesEverySimulatedController) {
  if (ChildrenRunUnderEmulator()) {
    GTEST_SKIP() << "flash --all starts its children itself, and without binfmt the kernel "
                    "cannot start a program of another architecture";
  }
  const ChildResult r = Cli({"--simulate", "--simulate-controllers", "3", "--yes", "flash", "--all",
                             KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  for (const char* path : {"sim:controller1", "sim:controller2", "sim:controller3"}) {
    const std::regex row(std::string(path) + " +Korvex controller 2dc8:3025 +Updated successful!");
    EXPECT_TRUE(std::regex_search(r.out, row)) << path << "\n" << r.out;
  }

  // The rows say the user's words, never the result's internal name, on
  // a terminal as in plain lines.
  const std::regex internal("\\bsuccess\\b");
  EXPECT_FALSE(std::regex_search(r.out + r.err, internal)) << r.out << r.err;
  const ChildResult onTerminal =
      RunChild({"script", "-qec",
                std::string(KORVEX_CLI_PATH) +
                    " --simulate --simulate-controllers 3 --yes flash --all " + KORVEX_SAMPLE_IMAGE,
                "/dev/null"});
  EXPECT_EQ(onTerminal.exitCode, kExitOk) << onTerminal.out;
  EXPECT_FALSE(std::regex_search(onTerminal.out, internal)) << onTerminal.out;

  const ChildResult second =
      Cli({"--simulate", "--simulate-controllers=2", "--device", "sim:controller2", "list"});
  EXPECT_EQ(second.exitCode, kExitOk);
  EXPECT_NE(second.out.find("sim:controller2"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("sim:controller1"), std::string::npos) << second.out;
}

// Children whose controllers never confirm the finish command fail with
// that reason, and so does flash --all.
TEST_F(CliProcess, FlashAllRecordsAnUnconfirmedFinishAsAFailure) {
  if (ChildrenRunUnderEmulator()) {
    GTEST_SKIP() << "flash --all starts its children itself, and without binfmt the kernel "
                    "cannot start a program of another architecture";
  }
  const std::string silent = std::string(kSimulateSilentAtVariable) + "=finish";
  const ChildResult r = Cli(
      {"--simulate", "--simulate-controllers", "2", "--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE},
      {}, {silent});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
  for (const char* path : {"sim:controller1", "sim:controller2"}) {
    const std::regex row(std::string(path) +
                         " +Korvex controller 2dc8:3025 +Update not finished: the controller did "
                         "not confirm the last step.");
    EXPECT_TRUE(std::regex_search(r.out, row)) << path << "\n" << r.out;
  }
}

// As many controllers as the emulation has: more streams than one wait
// takes, and still no Ctrl-C that nobody pressed.
TEST_F(CliProcess, FlashAllWithTheMostControllersRunsThemAllUninterrupted) {
  if (ChildrenRunUnderEmulator()) {
    GTEST_SKIP() << "flash --all starts its children itself, and without binfmt the kernel "
                    "cannot start a program of another architecture";
  }
  const ChildResult r = Cli(
      {"--simulate", "--simulate-controllers=16", "--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("Interrupted"), std::string::npos) << r.out << r.err;
  for (int n = 1; n <= 16; ++n) {
    const std::regex row("sim:controller" + std::to_string(n) +
                         " +Korvex controller 2dc8:3025 +Updated successful!");
    EXPECT_TRUE(std::regex_search(r.out, row)) << n << "\n" << r.out;
  }
}

// Ctrl-C once every child runs: nothing is cut off, each update ends by
// itself, and the summary says so.
TEST_F(CliProcess, InterruptedFlashAllLetsTheUpdatesUnderWayFinish) {
  if (ChildrenRunUnderEmulator()) {
    GTEST_SKIP() << "flash --all starts its children itself, and without binfmt the kernel "
                    "cannot start a program of another architecture";
  }
  const ChildResult r = RunChildSignalling(
      {KORVEX_CLI_PATH, "--simulate", "--simulate-fresh", "--simulate-controllers=2",
       "--simulate-reply-ms=1", "--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE},
      "writing", SIGINT, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.signal, 0) << "the first Ctrl-C does not end the program";
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Interrupted: waiting for the updates under way"),
            std::string::npos)
      << r.out << r.err;
  for (const char* path : {"sim:controller1", "sim:controller2"}) {
    const std::regex row(std::string(path) + " +Korvex controller 2dc8:3025 +Updated successful!");
    EXPECT_TRUE(std::regex_search(r.out, row)) << path << "\n" << r.out;
  }
}

TEST_F(CliProcess, InfoPrintsTheWindowTitleFirst) {
  EXPECT_EQ(FirstLine(Cli({"--simulate", "info"}).out), "Korvex Update v2.16 (Device: v1.9)");
  const ChildResult zq = Cli({"info", "--simulate=600d"});
  EXPECT_EQ(zq.exitCode, kExitOk);
  EXPECT_EQ(FirstLine(zq.out), "Korvex Update v2.16");
  EXPECT_NE(zq.out.find("2dc8:600d"), std::string::npos);
}

TEST_F(CliProcess, InspectShowsHeadersAndVerdict) {
  const ChildResult good = Cli({"inspect", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(good.exitCode, kExitOk);
  EXPECT_NE(good.out.find("section 2: version 6"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("accepted: yes"), std::string::npos);
  const ChildResult bad = Cli({"inspect", Image(std::vector<uint8_t>(27, 0), "tiny.dat")});
  EXPECT_EQ(bad.exitCode, kExitImageRefused);
  EXPECT_NE(bad.out.find("accepted: no"), std::string::npos);
}

TEST_F(CliProcess, JsonLinesOnStdout) {
  const ChildResult r = Cli({"--json", "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitOk);
  std::istringstream lines(r.out);
  std::string line, last;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    last = line;
    ++count;
  }
  EXPECT_GT(count, 5);
  EXPECT_NE(r.out.find(R"({"event":"progress","percent":100})"), std::string::npos);
  EXPECT_EQ(last.rfind(R"({"event":"result","exit":"success","code":0)", 0), 0u) << last;
  // The result carries what was confirmed and the blocks; the blocks are
  // told as they are compared and written, for a reader that sees the
  // update end part way.
  EXPECT_NE(last.find(R"("compared":20,"written":20,"confirmed":"firmware V1.6")"),
            std::string::npos)
      << last;
  for (const char* step : {R"({"event":"counts","compared":1,"written":0})",
                           R"({"event":"counts","compared":1,"written":1})",
                           R"({"event":"counts","compared":20,"written":20})"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  }
}

// A controller gone after the last block was read back was never finished:
// no success, exit 1, and the result says why, as text and as JSON.
TEST_F(CliProcess, ControllerGoneBeforeTheFinishIsAnUnfinishedUpdate) {
  for (const char* pulledAt : {"set-info", "finish"}) {
    SCOPED_TRACE(pulledAt);
    const std::string gone = std::string(kSimulateGoneAtVariable) + "=" + pulledAt;
    const ChildResult r = Cli({"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, {}, {gone});
    EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
    EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the update was not finished"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run the update again"), std::string::npos) << r.out;

    const ChildResult json =
        Cli({"--json", "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, {}, {gone});
    EXPECT_EQ(json.exitCode, kExitUpdateFailed);
    EXPECT_EQ(json.out.find("Updated successful!"), std::string::npos) << json.out;
    const std::string last = json.out.substr(json.out.rfind('{'));
    EXPECT_EQ(last.rfind(R"({"event":"result","exit":"unfinished","code":1)", 0), 0u) << last;
  }
}

// The emulated controller keeps what was written from one run to the
// next, as a real one does: a second flash only compares, verify finds
// every block, the title shows the new version. --simulate-fresh starts
// anew; a state file that is broken or planted means a new controller and
// a word, and a planted one is left alone.
TEST_F(CliProcess, TheEmulatedControllerKeepsItsFlashBetweenRuns) {
  const ChildResult first = Cli({"--json", "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  ASSERT_EQ(first.exitCode, kExitOk) << first.err;
  EXPECT_EQ(first.out.find(R"("written":0,)"), std::string::npos) << first.out;
  const ChildResult second = Cli({"--json", "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(second.exitCode, kExitOk) << second.err;
  EXPECT_NE(second.out.find(R"("written":0,)"), std::string::npos) << second.out;
  const ChildResult verify = Cli({"--simulate", "verify", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(verify.exitCode, kExitOk) << verify.out << verify.err;
  const ChildResult info = Cli({"--simulate", "info"});
  EXPECT_EQ(FirstLine(info.out), "Korvex Update v2.16 (Device: v1.6)") << info.out;
  const ChildResult fresh =
      Cli({"--json", "--simulate", "--simulate-fresh", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(fresh.exitCode, kExitOk) << fresh.err;
  EXPECT_EQ(fresh.out.find(R"("written":0,)"), std::string::npos) << fresh.out;
  EXPECT_EQ(FirstLine(Cli({"--simulate", "--simulate-fresh", "info"}).out),
            "Korvex Update v2.16 (Device: v1.9)");

  const std::string kept = m_dir + "/state/korvex-update/emulated-3025.state";
  ASSERT_TRUE(std::filesystem::is_regular_file(kept));
  const std::string victim = m_dir + "/victim.txt";
  std::ofstream(victim) << "the user's own file";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
  };
  const Case cases[] = {
      {"broken", [&] { std::ofstream(kept, std::ios::trunc) << "not a state"; },
       "it is not a state this program wrote; the emulated controller starts as new"},
      {"cut short",
       [&] { std::filesystem::resize_file(kept, std::filesystem::file_size(kept) / 2); },
       "it is of another controller or cut short; the emulated controller starts as new"},
      {"link", [&] { std::filesystem::create_symlink(victim, kept); },
       "it is not a regular file of its own (a link, a FIFO, a folder); it is left alone"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(kept.c_str(), 0600), 0); },
       "it is not a regular file of its own (a link, a FIFO, a folder); it is left alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Cli({"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}).exitCode, kExitOk);
    if (std::string(c.name) == "link" || std::string(c.name) == "fifo") {
      std::filesystem::remove(kept);
    }
    c.plant();
    const ChildResult r = Cli({"--json", "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(r.err.find(kept + ": " + c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(R"("written":0,)"), std::string::npos) << "a new controller\n" << r.out;
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file");
    std::filesystem::remove(kept);
  }

  // No folder of the user's own to keep it in: said, not passed over.
  const std::string elsewhere = m_dir + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory(m_dir + "/linked");
  std::filesystem::create_directory_symlink(elsewhere, m_dir + "/linked/korvex-update");
  std::ofstream(m_dir + "/a-file") << "x";
  for (const std::string& state : {m_dir + "/linked", m_dir + "/a-file"}) {
    SCOPED_TRACE(state);
    const ChildResult r =
        RunChild({KORVEX_CLI_PATH, "--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, {},
                 {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + state});
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(r.err.find("the emulated controller is not kept between runs"), std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// Pulled at the first block check: nothing was erased, and the user is
// told so, not that it holds part of the new firmware.
TEST_F(CliProcess, ControllerGoneAtTheFirstBlockCheckStillHoldsItsFirmware) {
  const std::string gone = std::string(kSimulateGoneAtVariable) + "=block-crc";
  const ChildResult r = Cli({"--simulate", "--yes", "flash", KORVEX_SAMPLE_IMAGE}, {}, {gone});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(r.out.find("Nothing was written: it still holds its earlier firmware."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("holds part"), std::string::npos) << r.out;
}

// File names need not be UTF-8; every --json line is still valid JSON,
// with each stray byte of the name read as Latin-1.
TEST_F(CliProcess, JsonStaysValidForFileNamesThatAreNotUtf8) {
  const std::string latin1 = m_dir + "/fw-\xe9.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, latin1);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* name;  // as the JSON text spells it
  };
  const Case cases[] = {
      {{"--json", "inspect", latin1}, kExitOk, "fw-\\u00e9.dat"},
      {{"--json", "--simulate", "--yes", "flash", m_dir + "/gone-\xff\xc3.dat"},
       kExitImageRefused,
       "gone-\\u00ff\\u00c3.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.name), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(IsStrictJson(line)) << line;
  }
}

}  // namespace

namespace {

// flash --all's children run this program again; under an emulator
// without binfmt the kernel cannot start them.
#define SKIP_WITHOUT_CHILDREN()                                                            \
  if (ChildrenRunUnderEmulator())                                                          \
  GTEST_SKIP() << "flash --all starts its children itself, and without binfmt the kernel " \
                  "cannot start a program of another architecture"

std::vector<uint8_t> TwoSectionImage(uint16_t version2, uint32_t seed) {
  return BuildImage(
      {PatternSection(1, 0, 8192, seed), PatternSection(version2, 0x40000, 4096, seed + 1)});
}

// The last row of the summary table that starts with path.
std::string SummaryRow(const std::string& out, const std::string& path) {
  const size_t table = out.rfind("DEVICE");
  if (table == std::string::npos) return {};
  const size_t at = out.find(path + " ", table);
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

std::string KillOneChild(int pid, int signal) {
  const std::vector<int> children = ChildrenOf(pid);
  if (!children.empty()) kill(children.front(), signal);
  return {};
}

// Once text appears: signal one of the batch's children (or the batch
// itself).
ChildStep SignalStep(const std::string& text, int signal, bool toAChild) {
  return {text, [=](int pid) {
            if (toAChild) return KillOneChild(pid, signal);
            kill(pid, signal);
            return std::string();
          }};
}

// The disk of the records fills up (a file size limit fails the writes
// the same way): the summary still names the record file and counts the
// results it could not keep.
TEST_F(CliProcess, AStationWhoseRecordsFillTheDiskSaysWhatWasLost) {
  if (ChildrenRunUnderEmulator()) GTEST_SKIP() << "the station starts its children itself";
  const std::string record = m_dir + "/records.jsonl";
  const ChildResult r = RunChildSteps(
      {"bash", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "bash", KORVEX_CLI_PATH,
       "--simulate", "--simulate-controllers", "2", "--simulate-plug-every", "100", "--yes",
       "--record", record, "station", KORVEX_SAMPLE_IMAGE},
      {SignalStep("Cannot write the record", SIGINT, false)}, {"LANG=en_US.UTF-8"});
  EXPECT_NE(r.err.find("\nRecords: " + record + "\n"), std::string::npos) << r.err;
  // Whether a result was still under way when the disk filled depends on
  // the order the controllers ended in; when one was, it is counted.
  std::smatch lost;
  if (std::regex_search(r.err, lost, std::regex(", not recorded ([0-9]+),"))) {
    EXPECT_NE(r.err.find("\nNot in the records: " + lost[1].str() + " result"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("could not be written (File too large); they are only in the lines "
                         "above.\n"),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_EQ(r.err.find("Not in the records"), std::string::npos) << r.err;
  }
}

constexpr const char* kPartWritten =
    "Interrupted: the controller holds part of the new firmware; run the same command again";
constexpr const char* kNothingWritten = "Interrupted: nothing was written to the controller";

// Whether the update log (UTF-16LE) at path holds line.
bool LogHolds(const std::string& path, const std::string& line) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(Utf8ToUtf16Le(line)) != std::string::npos;
}

// Ctrl-C, SIGTERM (a parent such as flash --all asking) or a closed
// terminal while a single flash writes: the update stops between two
// requests, says what the controller now holds, logs it and exits 130.
TEST_F(CliProcess, InterruptedFlashStopsBetweenRequestsAndSaysSo) {
  struct Case {
    int signal;
    bool json;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.json ? " --json" : ""));
    const std::string log = m_dir + "/" + std::to_string(c.signal) + (c.json ? "j" : "") + ".txt";
    std::vector<std::string> argv = {
        KORVEX_CLI_PATH, "--simulate", "--simulate-fresh", "--simulate-reply-ms=5", "--yes",
        "--log",         log};
    if (c.json) argv.push_back("--json");
    argv.insert(argv.end(), {"flash", KORVEX_SAMPLE_IMAGE});
    // The first block is written by then; 19 more are to come.
    const ChildResult r =
        RunChildSteps(argv, {SignalStep("progress", c.signal, false)}, {"LANG=en_US.UTF-8"});
    EXPECT_EQ(r.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(r.exitCode, kExitInterrupted) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Updated successful!"), std::string::npos) << r.out;
    if (c.json) {
      EXPECT_NE(r.out.find(std::string(R"({"event":"note","text":")") + kPartWritten + "\"}"),
                std::string::npos)
          << r.out;
      const std::string last = r.out.substr(r.out.rfind('{'));
      EXPECT_EQ(last.rfind(R"({"event":"result","exit":"interrupted","code":130)", 0), 0u) << last;
    } else {
      EXPECT_NE(r.err.find(kPartWritten), std::string::npos) << r.err;
    }
    EXPECT_TRUE(LogHolds(log, "更新已中断，手柄中为部分新固件\r\n")) << log;
  }
}

// Interrupted at the confirmation: nothing was erased, and it says so.
TEST_F(CliProcess, InterruptAtTheConfirmationWritesNothing) {
  const std::string log = m_dir + "/1.txt";
  const ChildResult r = RunChildSteps({KORVEX_CLI_PATH, "--simulate", "--simulate-fresh", "--json",
                                       "--log", log, "flash", KORVEX_SAMPLE_IMAGE},
                                      {SignalStep("Write this firmware?", SIGINT, false),
                                       // Standard input stays open until the program has answered.
                                       {"Interrupted", [](int) { return std::string(); }}},
                                      {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.signal, 0) << "ended by the signal itself";
  EXPECT_EQ(r.exitCode, kExitInterrupted) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string(R"({"event":"note","text":")") + kNothingWritten + "\"}"),
            std::string::npos)
      << r.out;
  const std::string last = r.out.substr(r.out.rfind('{'));
  EXPECT_EQ(last.rfind(R"({"event":"result","exit":"interrupted","code":130)", 0), 0u) << last;
  EXPECT_NE(last.find(R"("written":0)"), std::string::npos) << last;
  EXPECT_TRUE(LogHolds(log, "更新已中断，未写入\r\n")) << log;
}

// flash --all on two emulated controllers slow enough to be caught
// writing; the rows of both in its summary.
std::pair<ChildResult, std::string> BatchOfTwo(const std::vector<std::string>& options,
                                               std::vector<ChildStep> steps,
                                               bool ignoreChildSignals = false) {
  std::vector<std::string> argv = {KORVEX_CLI_PATH,         "--simulate",
                                   "--simulate-fresh",      "--simulate-controllers=2",
                                   "--simulate-reply-ms=2", "--yes"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"flash", "--all", KORVEX_SAMPLE_IMAGE});
  ChildResult r = RunChildSteps(argv, std::move(steps), {"LANG=en_US.UTF-8"}, ignoreChildSignals);
  const std::string rows =
      SummaryRow(r.out, "sim:controller1") + SummaryRow(r.out, "sim:controller2");
  return {r, rows};
}

// Images made from what the emulated controller of --simulate holds at
// start: one that it holds whole, one that differs from it in one block.
std::vector<uint8_t> ImageOfSimulatedFlash(bool changeBlockOne) {
  const std::vector<uint8_t> flash = MakeSimulatedController(kProductReportsVersion)->Flash();
  SectionSpec one;
  one.data.assign(flash.begin(), flash.begin() + 3 * 4096);
  if (changeBlockOne) one.data[4096 + 7] ^= 0x5A;
  SectionSpec two;
  two.version = 6;
  two.addr = 0x40000;  // past the emulated firmware: erased flash
  two.data.assign(4096, 0xFF);
  return BuildImage({one, two});
}

// plan and verify against --simulate's controller: which blocks, how many
// bytes, the exit status; nothing is written either way.
TEST_F(CliProcess, PlanAndVerifyOnTheEmulatedController) {
  const std::string held = Image(ImageOfSimulatedFlash(false), "held.dat");
  const std::string oneOff = Image(ImageOfSimulatedFlash(true), "one-off.dat");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> said;
    std::vector<std::string> notSaid;
  };
  const Case cases[] = {
      {{"--simulate", "plan", KORVEX_SAMPLE_IMAGE},
       kExitOk,
       {"Korvex Update v2.16 (Device: v1.9)", "two-section layout", "20 to write, 0 already match",
        "bytes to write: 81920", "(2 information, 40 block CRC, 20 erase,", "estimated time",
        "an estimate: 1 ms assumed per request", "Nothing was erased or written."},
       {}},
      {{"--simulate=600d", "plan", KORVEX_SAMPLE_IMAGE}, kExitOk, {"(1 information, "}, {}},
      {{"--simulate", "plan", held},
       kExitOk,
       {"0 to write, 4 already match", "bytes to write: 0"},
       {"to write\n"}},
      {{"--simulate", "plan", oneOff},
       kExitOk,
       {"0x00001000..0x00001fff     1 block   to write", "bytes to write: 4096"},
       {}},
      {{"--simulate", "verify", KORVEX_SAMPLE_IMAGE},
       kExitUpdateFailed,
       {"compares a CRC-16 per 4 KiB block", "differs: block at 0x00000000 (section 1)",
        "differs: block at 0x00043000 (section 2)", "20 of 20 blocks differ."},
       {}},
      {{"--simulate", "verify", held}, kExitOk, {"All 4 blocks match."}, {"differs"}},
      {{"verify", oneOff, "--simulate"},
       kExitUpdateFailed,
       {"differs: block at 0x00001000 (section 1)\n1 of 4 blocks differ."},
       {"differs: block at 0x00000000", "differs: block at 0x00002000",
        "differs: block at 0x00040000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& text : c.said) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    for (const std::string& text : c.notSaid)
      EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
  }
}

// An image that flash would refuse is refused as flash refuses it, after
// identification and before anything else is asked.
TEST_F(CliProcess, PlanAndVerifyRefuseWhatFlashRefuses) {
  SectionSpec oldFormat;
  oldFormat.tag = 0xE0;
  oldFormat.data = PatternBytes(4096, 1);
  SectionSpec second;
  second.addr = 0x40000;
  second.data = PatternBytes(4096, 2);
  const std::string old = Image(BuildImage({oldFormat, second}), "old.dat");
  for (const char* command : {"plan", "verify"}) {
    struct Case {
      std::string file;
      const char* expected;
    };
    for (const Case& c : {Case{old, "Refused: header 1 has format tag 0xe0"},
                          Case{m_dir + "/missing.dat", "Cannot open"}}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const ChildResult r = Cli({"--simulate", command, c.file});
      EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
  }
}

// --json: every line strict JSON, one block object per block compared
// (plan) or per block that differs (verify), and a last object that sums
// up and carries the exit status.
TEST_F(CliProcess, PlanAndVerifyJson) {
  const std::string oneOff = Image(ImageOfSimulatedFlash(true), "one-off.dat");
  const std::string missing = m_dir + "/missing.dat";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    int blockLines;
    const char* last;
  };
  const Case cases[] = {
      {{"--json", "--simulate", "plan", KORVEX_SAMPLE_IMAGE},
       kExitOk,
       20,
       R"({"event":"plan","file":")"},
      {{"--json", "--simulate", "plan", oneOff}, kExitOk, 4, R"("blocks":4,"blocks_to_write":1,)"},
      {{"--json", "--simulate", "verify", oneOff},
       kExitUpdateFailed,
       1,
       R"("blocks":4,"blocks_differing":1,"matches":false})"},
      {{"--json", "--simulate", "verify", missing}, kExitImageRefused, 0, R"("code":4,"problem")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string line, last;
    int blockLines = 0;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(IsStrictJson(line)) << line;
      if (line.rfind(R"({"event":"block")", 0) == 0) ++blockLines;
      last = line;
    }
    EXPECT_EQ(blockLines, c.blockLines) << r.out;
    EXPECT_NE(last.find(c.last), std::string::npos) << last;
    EXPECT_NE(last.find(R"("code":)" + std::to_string(c.exitCode)), std::string::npos) << last;
  }
}

}  // namespace

// What the user confirmed is what every controller gets: a file replaced
// while the question is open reaches no controller, whether its version
// or only its bytes differ.
TEST_F(CliProcess, FlashAllWritesOnlyTheConfirmedImage) {
  SKIP_WITHOUT_CHILDREN();
  struct Case {
    const char* name;
    std::vector<uint8_t> replacement;
  };
  const Case cases[] = {{"another version", TwoSectionImage(9, 1)},
                        {"the same version, other bytes", TwoSectionImage(6, 50)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Image(TwoSectionImage(6, 1), "confirmed.dat");
    const std::string other = Image(c.replacement, "other.dat");
    const ChildResult r =
        RunChildSteps({KORVEX_CLI_PATH, "--simulate", "--simulate-fresh", "--simulate-controllers",
                       "2", "--json", "flash", "--all", image},
                      {{"Write this firmware into every controller?",
                        [&](int) {
                          std::filesystem::rename(other, image);
                          return std::string("y\n");
                        }}},
                      {"LANG=en_US.UTF-8"});
    EXPECT_NE(r.err.find("firmware V1.6 (for all 2 controllers)"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
    EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"answer\":\"ok\""), std::string::npos) << "no child confirmed\n"
                                                                  << r.out;
    EXPECT_NE(r.out.find("is not the one that was confirmed"), std::string::npos) << r.out;
    // The summary names the file the user gave.
    EXPECT_NE(r.out.find("\"event\":\"summary\",\"device\":\"sim:controller1\""), std::string::npos)
        << r.out;
  }
}

// A child of a single update held to another confirmation or other bytes
// refuses before it writes, and says why.
TEST_F(CliProcess, FlashRefusesWhatWasNotConfirmed) {
  const std::string image = Image(TwoSectionImage(6, 1), "image.dat");
  const std::string otherSha(64, 'a');
  const ChildResult bytes =
      Cli({"--simulate", "--yes", "--expect-sha256", otherSha, "flash", image});
  EXPECT_EQ(bytes.exitCode, kExitImageRefused) << bytes.out << bytes.err;
  EXPECT_NE(bytes.err.find("is not the one that was confirmed"), std::string::npos) << bytes.err;
  EXPECT_EQ(bytes.out.find("Updated successful!"), std::string::npos) << bytes.out;

  const ChildResult version =
      Cli({"--simulate", "--yes", "--expect-confirmation", "firmware V7", "flash", image});
  EXPECT_EQ(version.exitCode, kExitImageRefused) << version.out << version.err;
  EXPECT_NE(version.err.find("would get \"firmware V1.6\", but \"firmware V7\" was confirmed"),
            std::string::npos)
      << version.err;

  const ChildResult same =
      Cli({"--simulate", "--yes", "--expect-confirmation", "firmware V1.6", "flash", image});
  EXPECT_EQ(same.exitCode, kExitOk) << same.out << same.err;
}

// Started with SIGCHLD ignored (some launchers leave it so), a child
// killed mid-write is still a failure, never "Updated successful!".
TEST_F(CliProcess, FlashAllCountsAKilledChildAsFailedWhateverSigchldWasLeftAs) {
  SKIP_WITHOUT_CHILDREN();
  const auto [r, rows] =
      BatchOfTwo({}, {SignalStep("writing", SIGKILL, true)}, /*ignoreChildSignals=*/true);
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(rows.find("ended by signal 9"), std::string::npos) << r.out << r.err;
}

// A child interrupted by someone else ends between two requests as a
// single update does; the batch counts it as failed and says where.
TEST_F(CliProcess, FlashAllCountsAnInterruptedChildAsFailed) {
  SKIP_WITHOUT_CHILDREN();
  const auto [r, rows] = BatchOfTwo({}, {SignalStep("writing", SIGTERM, true)});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(rows.find("interrupted at"), std::string::npos) << r.out << r.err;
  // Caught as its writing begins, the child may stop before or after its
  // first erase; either way its own word reaches the batch's output.
  EXPECT_TRUE(r.err.find(std::string(": ") + kPartWritten) != std::string::npos ||
              r.err.find(std::string(": ") + kNothingWritten) != std::string::npos)
      << r.err;
}

// A second Ctrl-C ends the wait even for a child that hangs: it is ended,
// its row says so, and the summary still comes.
TEST_F(CliProcess, SecondInterruptStopsTheUpdatesUnderWay) {
  SKIP_WITHOUT_CHILDREN();
  const auto [r, rows] =
      BatchOfTwo({}, {SignalStep("writing", SIGSTOP, true), SignalStep("writing", SIGINT, false),
                      SignalStep("Press Ctrl-C again", SIGINT, false)});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(rows.find("stopped at"), std::string::npos) << r.out << r.err;
}

// A child already ended for showing no sign of life keeps that reason
// when Ctrl-C then stops the others, and no second grace.
TEST_F(CliProcess, SecondInterruptLeavesAStalledChildItsReason) {
  SKIP_WITHOUT_CHILDREN();
  const auto [r, rows] =
      BatchOfTwo({"--stall-seconds=5"}, {SignalStep("writing", SIGSTOP, true),
                                         SignalStep("no sign of progress", SIGINT, false),
                                         SignalStep("Press Ctrl-C again", SIGINT, false)});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(rows.find("no sign of progress for 5 s, ended at"), std::string::npos)
      << r.out << r.err;
}

// The terminal closed (SIGHUP) or a polite kill (SIGTERM) is the first
// Ctrl-C: the updates under way end by themselves, each one's row and the
// summary are written, and no child is left running. A closing terminal
// hangs up twice (the kernel, then the shell to its jobs): still one; nor
// is a hang-up after a Ctrl-C the second Ctrl-C.
TEST_F(CliProcess, FlashAllOnHangUpOrTerminateFinishesTheUpdatesUnderWay) {
  SKIP_WITHOUT_CHILDREN();
  struct Case {
    int signal;
    int then;  // 0: none
  };
  for (const Case c :
       {Case{SIGTERM, 0}, Case{SIGHUP, 0}, Case{SIGHUP, SIGHUP}, Case{SIGINT, SIGHUP}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.then ? " then " : "") +
                 (c.then ? strsignal(c.then) : ""));
    std::vector<int> children;
    std::vector<ChildStep> steps = {{"writing", [&](int pid) {
                                       children = ChildrenOf(pid);
                                       kill(pid, c.signal);
                                       return std::string();
                                     }}};
    if (c.then) steps.push_back(SignalStep("Interrupted: waiting", c.then, false));
    const auto [r, rows] = BatchOfTwo({}, std::move(steps));
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Interrupted: waiting for the updates under way"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(SummaryRow(r.out, "sim:controller1").find("Updated successful!"), std::string::npos)
        << r.out;
    EXPECT_NE(SummaryRow(r.out, "sim:controller2").find("Updated successful!"), std::string::npos)
        << r.out;
    EXPECT_FALSE(children.empty());
    for (const int child : children) EXPECT_TRUE(ProcessGone(child)) << "child " << child;
  }
}

// A child that shows no sign of life is ended after --stall-seconds and
// counted as failed; the other controller is updated.
TEST_F(CliProcess, StalledChildIsEndedAndCountedAsFailed) {
  SKIP_WITHOUT_CHILDREN();
  const auto [r, rows] = BatchOfTwo({"--stall-seconds=5"}, {SignalStep("writing", SIGSTOP, true)});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_NE(rows.find("no sign of progress for 5 s, ended"), std::string::npos) << r.out << r.err;
  EXPECT_NE(rows.find("Updated successful!"), std::string::npos) << r.out << r.err;
}

// A log name with something planted under it: the child logs to the
// user's folder as a single update would, and the summary names that log.
TEST_F(CliProcess, FlashAllChildLogFallsBackAndTheSummaryNamesIt) {
  SKIP_WITHOUT_CHILDREN();
  namespace fs = std::filesystem;
  const fs::path program = fs::path(m_dir) / "portable" / "korvex-update-cli";
  fs::create_directories(program.parent_path());
  fs::copy_file(KORVEX_CLI_PATH, program);
  const std::string victim = m_dir + "/victim.txt";
  std::ofstream(victim) << "the user's own file";
  fs::create_symlink(victim, program.parent_path() / "1-sim-controller1.txt");
  const std::string state = m_dir + "/state";

  const ChildResult r = RunChild({program.string(), "--simulate", "--simulate-controllers=2",
                                  "--json", "--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE},
                                 {}, {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + state});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  std::ifstream victimFile(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victimFile), {}), "the user's own file");
  const std::string fallback = state + "/korvex-update/1-sim-controller1.txt";
  EXPECT_TRUE(fs::exists(fallback));
  EXPECT_NE(r.out.find("\"device\":\"sim:controller1\",\"product\":\"Korvex controller "
                       "2dc8:3025\",\"result\":\"Updated successful!\",\"code\":0"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"log\":\"" + fallback + "\""), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("\"log\":\"" + (program.parent_path() / "1-sim-controller2.txt").string() + "\""),
      std::string::npos)
      << r.out;
}

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The requests of a trace, in order.
std::vector<std::string> SentReports(const std::string& trace) {
  std::vector<std::string> sent;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("\"dir\":\"out\",\"data\":\"");
    if (at != std::string::npos) sent.push_back(line.substr(at + 20, 128));
  }
  return sent;
}

}  // namespace

// A trace recorded against the emulated controller plays back as that
// controller: the same requests, the same outcome; a changed image leaves
// the recorded path at its first changed block and says so.
TEST_F(CliProcess, TraceRecordsTheWireAndReplaysAsTheController) {
  const std::string recorded = m_dir + "/recorded.jsonl";
  const ChildResult record =
      Cli({"--simulate", "--yes", "--trace", recorded, "flash", KORVEX_SAMPLE_IMAGE});
  ASSERT_EQ(record.exitCode, kExitOk) << record.err;
  const std::string trace = ReadText(recorded);
  EXPECT_EQ(trace.rfind("{\"trace\":\"korvex-update\",\"format\":1,", 0), 0u)
      << trace.substr(0, 200);
  EXPECT_NE(trace.find("\"path\":\"sim:controller\",\"vendor\":\"2dc8\",\"product\":\"3025\"}"),
            std::string::npos);
  for (const std::string& line : {trace.substr(0, trace.find('\n'))}) {
    EXPECT_TRUE(IsStrictJson(line)) << line;
  }

  const std::string replayed = m_dir + "/replayed.jsonl";
  const ChildResult replay = Cli({"--simulate-from", recorded, "--replay-fast", "--yes", "--trace",
                                  replayed, "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(replay.exitCode, kExitOk) << replay.err;
  EXPECT_NE(replay.out.find("Updated successful!"), std::string::npos);
  EXPECT_EQ(SentReports(ReadText(replayed)), SentReports(trace));

  // One byte changed in the fourth block of section 1.
  const std::string sample = ReadText(KORVEX_SAMPLE_IMAGE);
  std::vector<uint8_t> image(sample.begin(), sample.end());
  image.at(28 + 3 * 4096 + 10) ^= 0x5a;
  const std::string changed = Image(image, "changed.dat");
  const ChildResult diverged =
      Cli({"--simulate-from", recorded, "--replay-fast", "--yes", "flash", changed});
  EXPECT_EQ(diverged.exitCode, kExitUpdateFailed) << diverged.err;
  EXPECT_TRUE(std::regex_search(
      diverged.err, std::regex("replay diverged at request [0-9]+: the trace has command 0x03 "
                               "\\(write data\\) at 0x00003000, size [0-9]+, the program sent "
                               "command 0x03 \\(write data\\) at 0x00003000")))
      << diverged.err;
  EXPECT_EQ(diverged.out.find("Updated successful!"), std::string::npos);
}

// A program that sends fewer requests than the trace holds (here: one
// recorded after the finish command), or another finish command, has not
// done what the recorded run did: the run ends with that as its result,
// never with the success text, whatever the update itself ended as.
TEST_F(CliProcess, AReplayThatLeftTheTraceEndsWithTheDivergenceNotTheSuccess) {
  const std::string recorded = m_dir + "/recorded.jsonl";
  ASSERT_EQ(
      Cli({"--simulate", "--yes", "--trace", recorded, "flash", KORVEX_SAMPLE_IMAGE}).exitCode,
      kExitOk);
  const std::string trace = ReadText(recorded);
  const std::string finish = "\"dir\":\"out\",\"data\":\"0507" + std::string(124, '0') + "\"";
  ASSERT_NE(trace.rfind(finish), std::string::npos);
  struct Case {
    const char* name;
    std::string trace;
    std::string says;
  };
  const Case cases[] = {
      {"short", trace + "{\"t\":99999999," + finish + "}\n",
       "replay diverged at request [0-9]+: the trace has command 0x07 \\(finish\\) at "
       "0x00000000, size 0, the program sent no more requests"},
      {"another finish", std::string(trace).replace(trace.rfind(finish) + 24, 2, "ff"),
       "replay diverged at request [0-9]+: the trace has command 0xff07 \\(unknown\\) at "
       "0x00000000, size 0, the program sent command 0x07 \\(finish\\)"},
  };
  for (const Case& c : cases) {
    const std::string path = m_dir + "/replayed.jsonl";
    std::ofstream(path, std::ios::binary) << c.trace;
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ", text"));
      std::vector<std::string> args = {"--simulate-from", path,    "--replay-fast",
                                       "--yes",           "flash", KORVEX_SAMPLE_IMAGE};
      if (json) args.insert(args.begin(), "--json");
      const ChildResult r = Cli(args);
      EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.err;
      EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
      EXPECT_TRUE(std::regex_search(r.err, std::regex(c.says))) << r.err;
      if (!json) continue;
      const std::string last = r.out.substr(r.out.rfind("{\"event\""));
      EXPECT_EQ(last.rfind("{\"event\":\"result\",\"exit\":\"replay-diverged\",\"code\":1,", 0), 0u)
          << last;
      EXPECT_TRUE(std::regex_search(last, std::regex("\"divergence\":\"" + c.says))) << last;
      EXPECT_TRUE(IsStrictJson(last.substr(0, last.find('\n')))) << last;
    }
  }
}

// A finish command that is not answered with its own good reply (none, a
// refusal, a reply under another command) leaves the update unfinished:
// exit 1, the result says so, and never the success text.
TEST_F(CliProcess, AFinishCommandNotConfirmedIsAnUnfinishedUpdate) {
  const std::string recorded = m_dir + "/recorded.jsonl";
  ASSERT_EQ(
      Cli({"--simulate", "--yes", "--trace", recorded, "flash", KORVEX_SAMPLE_IMAGE}).exitCode,
      kExitOk);
  const std::string whole = ReadText(recorded);
  const std::string request = "\"dir\":\"out\",\"data\":\"0507";
  const std::string reply = "\"dir\":\"in\",\"data\":\"0005000007";
  const size_t requestAt = whole.rfind(request);
  const size_t replyAt = whole.rfind(reply);
  ASSERT_NE(requestAt, std::string::npos);
  ASSERT_NE(replyAt, std::string::npos);
  // Up to the finish request, then its reply alone: what the controller
  // does as it restarts, and the program then, are not this test's. (On a
  // busy machine the restart's removal and arrival can be recorded before
  // the program read the reply that came ahead of them.)
  const std::string upToRequest = whole.substr(0, whole.find('\n', requestAt) + 1);
  const size_t replyLine = whole.rfind('\n', replyAt) + 1;
  const std::string replyText = whole.substr(replyLine, whole.find('\n', replyAt) + 1 - replyLine);
  const size_t field = replyAt - replyLine + reply.size();
  struct Case {
    const char* name;
    std::string trace;
  };
  const Case cases[] = {
      {"no reply", upToRequest},
      {"refused", upToRequest + std::string(replyText).replace(field - 10, 2, "01")},
      {"another command", upToRequest + std::string(replyText).replace(field - 2, 2, "c4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir + "/replayed.jsonl";
    std::ofstream(path, std::ios::binary) << c.trace;
    const ChildResult r =
        Cli({"--simulate-from", path, "--replay-fast", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
    EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
    EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the controller did not confirm the last step"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("run the update again"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("replay diverged"), std::string::npos) << r.err;

    const ChildResult json = Cli({"--json", "--simulate-from", path, "--replay-fast", "--yes",
                                  "flash", KORVEX_SAMPLE_IMAGE});
    EXPECT_EQ(json.exitCode, kExitUpdateFailed);
    const std::string last = json.out.substr(json.out.rfind('{'));
    EXPECT_EQ(last.rfind(R"({"event":"result","exit":"unfinished","code":1)", 0), 0u) << last;
  }
}

// A trace of a pulled cable (the reply to a write never came, the read
// failed, the controller left) replays as one: the same requests, the
// read fails and the controller leaves again, and the run ends as the
// recorded one did, without a divergence.
TEST_F(CliProcess, APulledCableReplaysAsOne) {
  const std::string recorded = m_dir + "/recorded.jsonl";
  ASSERT_EQ(
      Cli({"--simulate", "--yes", "--trace", recorded, "flash", KORVEX_SAMPLE_IMAGE}).exitCode,
      kExitOk);
  const std::string trace = ReadText(recorded);
  // Cut after the 200th request: a write of data, in the middle.
  size_t end = 0;
  for (int i = 0; i < 200; ++i) end = trace.find("\"dir\":\"out\"", end) + 1;
  end = trace.find('\n', end) + 1;
  const std::string pulled = m_dir + "/pulled.jsonl";
  std::ofstream(pulled, std::ios::binary)
      << trace.substr(0, end) << "{\"t\":90000000,\"event\":\"read-error\"}\n"
      << "{\"t\":90000001,\"event\":\"removal\"}\n";

  const std::string replayed = m_dir + "/replayed.jsonl";
  const ChildResult r =
      Cli({"--simulate-from", pulled, "--yes", "--trace", replayed, "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.err;
  EXPECT_EQ(r.err.find("replay diverged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;
  const std::string again = ReadText(replayed);
  EXPECT_EQ(SentReports(again), SentReports(trace.substr(0, end)));
  EXPECT_NE(again.find("\"event\":\"read-error\""), std::string::npos);
}

// A trace cut short by a crash still plays back up to the tear; a broken
// line elsewhere, a FIFO or a file of another kind is refused with the
// reason, never waited on.
TEST_F(CliProcess, ReplayTakesATornTraceAndRefusesWhatIsNone) {
  const std::string recorded = m_dir + "/recorded.jsonl";
  ASSERT_EQ(Cli({"--simulate", "--trace", recorded, "info"}).exitCode, kExitOk);
  const std::string trace = ReadText(recorded);

  const std::string torn = m_dir + "/torn.jsonl";
  {
    std::ofstream out(torn, std::ios::binary);
    out << trace << "{\"t\":99999,\"dir\":\"out\",\"data\":\"05c1";
  }
  const ChildResult tornRun = Cli({"--simulate-from", torn, "--replay-fast", "info"});
  EXPECT_EQ(tornRun.exitCode, kExitOk) << tornRun.err;
  EXPECT_EQ(FirstLine(tornRun.out), "Korvex Update v2.16 (Device: v1.9)");

  const std::string broken = m_dir + "/broken.jsonl";
  {
    std::ofstream out(broken, std::ios::binary);
    out << trace.substr(0, trace.find('\n') + 1) << "not a line\n"
        << trace.substr(trace.find('\n') + 1);
  }
  const std::string fifo = m_dir + "/fifo.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string image = KORVEX_SAMPLE_IMAGE;
  struct Case {
    std::string file;
    const char* says;
  };
  for (const Case& c :
       {Case{broken, "line 2 is not a trace line"}, Case{fifo, "it is not a regular file"},
        Case{image, "is not a trace of this program"},
        Case{m_dir + "/missing.jsonl", "cannot read"}}) {
    const ChildResult r = Cli({"--simulate-from", c.file, "info"});
    EXPECT_EQ(r.exitCode, kExitUsage) << c.file;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Nor is a FIFO taken for the trace to be written.
  const ChildResult toFifo = Cli({"--simulate", "--trace", fifo, "info"});
  EXPECT_EQ(toFifo.exitCode, kExitUsage);
  EXPECT_NE(toFifo.err.find("cannot write the trace " + fifo + ": it is not a regular file"),
            std::string::npos)
      << toFifo.err;
}

// An output named after an input (the image, the trace replayed) is
// refused before anything is opened for writing, however the name reaches
// the file: the same name, another spelling, a symbolic or a hard link.
// The input keeps every byte; nothing runs.
TEST_F(CliProcess, OutputThatIsAnInputIsRefusedAndTheInputKept) {
  const std::string image = Image(ImageOfSimulatedFlash(false), "fw.dat");
  const std::string trace = m_dir + "/field.jsonl";
  ASSERT_EQ(Cli({"--simulate", "--trace", trace, "info"}).exitCode, kExitOk);
  const std::string symlinked = m_dir + "/link.dat";
  const std::string hardLinked = m_dir + "/hard.dat";
  const std::string traceLink = m_dir + "/trace-link.jsonl";
  ASSERT_EQ(symlink(image.c_str(), symlinked.c_str()), 0);
  ASSERT_EQ(link(image.c_str(), hardLinked.c_str()), 0);
  ASSERT_EQ(symlink(trace.c_str(), traceLink.c_str()), 0);
  std::filesystem::create_directory(m_dir + "/sub");
  const std::string respelled = m_dir + "/sub/.././fw.dat";
  const std::string imageBytes = ReadText(image);
  const std::string traceBytes = ReadText(trace);

  const std::string theImage = "the firmware image " + image;
  const std::string theTrace = "the trace that '--simulate-from' replays, " + trace;
  struct Case {
    std::vector<std::string> args;
    std::string option;  // and its value: what the message names
    std::string input;
  };
  const Case cases[] = {
      {{"--simulate", "--yes", "--trace", image, "flash", image}, "--trace " + image, theImage},
      {{"--simulate", "--yes", "--trace", symlinked, "flash", image},
       "--trace " + symlinked,
       theImage},
      {{"--simulate", "--yes", "--log", hardLinked, "flash", image},
       "--log " + hardLinked,
       theImage},
      {{"--simulate", "--yes", "--log=" + respelled, "flash", image},
       "--log " + respelled,
       theImage},
      {{"--simulate", "--trace", respelled, "plan", image}, "--trace " + respelled, theImage},
      {{"--simulate", "--trace", image, "verify", image}, "--trace " + image, theImage},
      {{"--trace", hardLinked, "inspect", image}, "--trace " + hardLinked, theImage},
      {{"--simulate", "--yes", "--record", symlinked, "station", image},
       "--record " + symlinked,
       theImage},
      {{"--simulate-from", trace, "--replay-fast", "--trace", trace, "info"},
       "--trace " + trace,
       theTrace},
      {{"--simulate-from", trace, "--replay-fast", "--yes", "--trace", traceLink, "flash", image},
       "--trace " + traceLink,
       theTrace},
      {{"--simulate-from", trace, "--replay-fast", "--yes", "--log", trace, "flash", image},
       "--log " + trace,
       theTrace},
      {{"--trace", traceLink, "records", trace},
       "--trace " + traceLink,
       "the record file " + trace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KORVEX_CLI_PATH);
    // A station that is not refused runs until stopped; the bound ends it.
    const ChildResult r = RunChildWithin(args, 30000, {}, {"LANG=en_US.UTF-8"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, kExitUsage) << r.out << r.err;
    const std::string option = c.option.substr(0, c.option.find(' '));
    EXPECT_NE(r.err.find("'" + c.option + "' is the same file as " + c.input + ": "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("give '" + option + "' a file of its own"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_TRUE(ReadText(image) == imageBytes) << "the image was written over";
    EXPECT_EQ(ReadText(trace), traceBytes);
  }
  // Names that do not reach an input are written as before.
  const std::string beside = m_dir + "/beside.jsonl";
  const ChildResult apart =
      Cli({"--simulate", "--yes", "--trace", beside, "--log", m_dir + "/fw.log", "flash", image});
  EXPECT_EQ(apart.exitCode, kExitOk) << apart.err;
  EXPECT_TRUE(ReadText(image) == imageBytes);
}

// '--trace' writes over a file only when it is empty or an earlier trace
// of ours: an image, a record file or a letter kept under that name stays
// as it was, and nothing runs.
TEST_F(CliProcess, TraceOverAFileThatIsNoTraceIsRefusedAndKeepsIt) {
  const std::string earlier = m_dir + "/earlier.jsonl";
  ASSERT_EQ(Cli({"--simulate", "--trace", earlier, "info"}).exitCode, kExitOk);
  const std::string image = m_dir + "/fw-copy.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, image);
  const std::string letter = m_dir + "/letter.txt";
  std::ofstream(letter) << "{\"note\":\"not a trace\"}\n";
  for (const std::string& kept : {image, letter}) {
    SCOPED_TRACE(kept);
    const std::string before = ReadText(kept);
    for (const std::string command : {"info", "flash"}) {
      std::vector<std::string> args = {"--simulate", "--yes", "--trace", kept, command};
      if (command == "flash") args.push_back(KORVEX_SAMPLE_IMAGE);
      const ChildResult r = Cli(args);
      EXPECT_EQ(r.exitCode, kExitUsage) << r.out << r.err;
      EXPECT_NE(r.err.find("cannot write the trace " + kept +
                           ": it holds something that is not a trace of korvex-update"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "") << "nothing ran";
      EXPECT_TRUE(ReadText(kept) == before) << "written over";
    }
  }
  // An earlier trace, or an empty file, is written over as before.
  const std::string empty = m_dir + "/empty.jsonl";
  std::ofstream(empty).flush();
  for (const std::string& trace : {earlier, empty}) {
    const ChildResult r = Cli({"--simulate", "--trace", trace, "info"});
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_EQ(ReadText(trace).rfind("{\"trace\":\"korvex-update\"", 0), 0u);
  }
}

// Two outputs of one run on one file would destroy each other: refused
// as an output over an input is, before anything is written; also a trace
// named after the log where it always goes.
TEST_F(CliProcess, TwoOutputsOnOneFileAreRefused) {
  const std::string same = m_dir + "/same.out";
  const std::string state = m_dir + "/state";
  const std::string defaultLog = state + "/korvex-update/1.txt";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--trace", same, "--log", same, "flash", KORVEX_SAMPLE_IMAGE},
       "'--log " + same + "' is the same file as '--trace " + same + "'"},
      {{"--trace", m_dir + "/./same.out", "--log", same, "flash", KORVEX_SAMPLE_IMAGE},
       "'--log " + same + "' is the same file as '--trace " + m_dir + "/./same.out'"},
      {{"--trace", defaultLog, "flash", KORVEX_SAMPLE_IMAGE},
       "'--trace " + defaultLog + "' is the same file as the update log " + defaultLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {KORVEX_INSTALLED_CLI_PATH, "--simulate", "--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = RunChild(args, {}, {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + state});
    EXPECT_EQ(r.exitCode, kExitUsage) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_FALSE(std::filesystem::exists(same));
  }
}

// flash --all names each child's trace after the controller; a name that
// is the image, or another file that is no trace, is refused before any
// child starts.
TEST_F(CliProcess, FlashAllRefusesAChildsTraceOverAFileThatIsNoTrace) {
  SKIP_WITHOUT_CHILDREN();
  const std::string named = m_dir + "/tr-sim-controller1.jsonl";
  const std::string other = m_dir + "/fw.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, named);
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, other);
  const std::string bytes = ReadText(named);
  struct Case {
    std::string image;
    std::string message;
  };
  const Case cases[] = {
      {named, "'--trace " + named + "' is the same file as the firmware image"},
      {other, "cannot write the trace " + named + ": it holds something that is not a trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const ChildResult r = Cli({"--simulate", "--simulate-controllers=2", "--yes", "--trace",
                               m_dir + "/tr.jsonl", "flash", "--all", c.image});
    EXPECT_EQ(r.exitCode, kExitUsage) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("sim:controller2"), std::string::npos) << "nothing started: " << r.out;
    EXPECT_TRUE(ReadText(named) == bytes);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/tr-sim-controller2.jsonl"));
  }
}

// The log where it always goes is no more allowed over the image than one
// named by '--log': an image kept as the user's 1.txt is flashed, not
// emptied, and the log goes without it.
TEST_F(CliProcess, DefaultLogIsNotWrittenOverTheImage) {
  const std::string state = m_dir + "/state";
  std::filesystem::create_directories(state + "/korvex-update");
  const std::string image = Image(ImageOfSimulatedFlash(false), "state/korvex-update/1.txt");
  const std::string bytes = ReadText(image);
  const ChildResult r = RunChild({KORVEX_INSTALLED_CLI_PATH, "--simulate", "--yes", "flash", image},
                                 {}, {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + state});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.err.find(image + ": it is the firmware image"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadText(image) == bytes) << "the image was written over";
}

namespace {

AttemptRecord BenchRecord(const std::string& port, AttemptResult result, const std::string& start,
                          const std::string& end) {
  AttemptRecord record;
  record.start = start;
  record.end = end;
  record.station = "bench-1";
  record.port = port;
  record.productId = 0x3025;
  record.versionBefore = "v1.9";
  record.image = "firmware.dat";
  record.result = result;
  if (result == AttemptResult::Success) {
    record.versionAfter = "V1.6";
  } else {
    record.failure = "no answer, block 3";
  }
  record.seconds = 30;
  record.program = "2.16";
  return record;
}

// The file as the station leaves it: each record a line, then tail.
std::string RecordFile(const std::string& path, const std::vector<AttemptRecord>& records,
                       const std::string& tail = {}) {
  std::ofstream out(path, std::ios::binary);
  for (const AttemptRecord& record : records) out << AttemptRecordLine(record);
  out << tail;
  return path;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

// Two days of a bench, one cut short by a crash and one with a line that
// is no record: the summary counts the records in both and names each line
// it passed over; --json and --csv give the same records.
TEST_F(CliProcess, RecordsSumUpTheFilesAndPassOverTornLines) {
  using R = AttemptResult;
  const std::string first =
      RecordFile(m_dir + "/day1.jsonl",
                 {BenchRecord("1-1.2", R::Success, "2026-12-15T08:00:00Z", "2026-12-15T08:01:00Z"),
                  BenchRecord("1-1.3", R::Failed, "2026-12-15T08:00:00Z", "2026-12-15T08:02:00Z"),
                  BenchRecord("1-1.3", R::Success, "2026-12-15T08:03:00Z", "2026-12-15T08:04:00Z")},
                 AttemptRecordLine(BenchRecord("1-1.2", R::Success, "2026-12-15T08:05:00Z",
                                               "2026-12-15T08:06:00Z"))
                     .substr(0, 90));
  const std::string second = m_dir + "/day2.jsonl";
  {
    std::ofstream out(second, std::ios::binary);
    out << AttemptRecordLine(BenchRecord("1-1.2", R::AlreadyCurrent, "2026-12-15T09:00:00Z",
                                         "2026-12-15T09:00:10Z"))
        << "garbage\n"
        << AttemptRecordLine(
               BenchRecord("1-1.2", R::Success, "2026-12-15T09:30:00Z", "2026-12-15T10:00:00Z"));
  }
  const std::vector<std::string> warnings = {
      first + ":4: skipped: not a whole record (cut short by a crash?)",
      second + ":2: skipped: not a whole record (cut short by a crash?)"};

  // Options before or after the command and between the files.
  const ChildResult text = Cli({"records", first, "--verbose", second});
  EXPECT_EQ(text.exitCode, kExitOk) << text.err;
  for (const std::string& warning : warnings) {
    EXPECT_NE(text.err.find(warning), std::string::npos) << text.err;
  }
  for (const char* row :
       {"Files read +2\n", "Attempts +5\n", "Lines skipped +2\n", "success +3\n", "failed +1\n",
        "already current +1\n", "refused +0\n", "1-1.2 +3 +2\n", "1-1.3 +2 +1\n", "V1.6 +3\n",
        "v1.9 +5\n", "First start +2026-12-15T08:00:00Z\n", "Last end +2026-12-15T10:00:00Z\n",
        "Updates per hour +2.0 \\(4 updates in 2.00 h\\)\n"}) {
    EXPECT_TRUE(std::regex_search(text.out, std::regex(row))) << row << "\n" << text.out;
  }

  const ChildResult json = Cli({"--json", "records", first, second});
  EXPECT_EQ(json.exitCode, kExitOk) << json.err;
  EXPECT_TRUE(IsStrictJson(json.out)) << json.out;
  EXPECT_EQ(Occurrences(json.out, "\n"), 1u) << json.out;
  EXPECT_NE(json.out.find("\"attempts\":5,\"skipped_lines\":2"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"updates_per_hour\":2.00"), std::string::npos) << json.out;

  const ChildResult csv = Cli({"records", first, second, "--csv"});
  EXPECT_EQ(csv.exitCode, kExitOk) << csv.err;
  for (const std::string& warning : warnings) {
    EXPECT_NE(csv.err.find(warning), std::string::npos) << csv.err;
  }
  EXPECT_EQ(FirstLine(csv.out),
            "start,end,station,port,serial,product,version_before,version_after,image,"
            "image_sha256,blocks_compared,blocks_written,result,failure,seconds,program,"
            "signature\r");
  EXPECT_EQ(Occurrences(csv.out, "\r\n"), 6u) << "the header and 5 records\n" << csv.out;
  // Records of a station without keys: no signature.
  EXPECT_EQ(Occurrences(csv.out, ",failed,\"no answer, block 3\",30.0,2.16,\r\n"), 1u) << csv.out;

  const ChildResult chinese =
      RunChild({KORVEX_CLI_PATH, "records", first}, {},
               {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=zh_CN.UTF-8"});
  EXPECT_EQ(chinese.exitCode, kExitOk) << chinese.err;
  EXPECT_TRUE(std::regex_search(chinese.out, std::regex("成功 +2\n"))) << chinese.out;
  EXPECT_NE(chinese.err.find(first + ":4："), std::string::npos) << chinese.err;
}

// An empty file is an empty day, not an error; a line of more than 1 MiB
// is passed over without being held.
TEST_F(CliProcess, RecordsOfAnEmptyFileAndOfAnAbsurdLine) {
  const std::string empty = RecordFile(m_dir + "/empty.jsonl", {});
  const ChildResult r = Cli({"records", empty});
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Attempts +0\n"))) << r.out;
  EXPECT_NE(r.out.find("Updates per hour  — (not enough data"), std::string::npos) << r.out;
  const ChildResult csv = Cli({"records", "--csv", empty});
  EXPECT_EQ(csv.exitCode, kExitOk) << csv.err;
  EXPECT_EQ(Occurrences(csv.out, "\r\n"), 1u) << "the header alone\n" << csv.out;

  const std::string absurd = RecordFile(
      m_dir + "/absurd.jsonl",
      {BenchRecord("1-1.2", AttemptResult::Success, "2026-12-15T08:00:00Z",
                   "2026-12-15T08:01:00Z")},
      std::string(3 << 20, '{') + "\n" +
          AttemptRecordLine(BenchRecord("1-1.3", AttemptResult::Success, "2027-02-31T08:00:00Z",
                                        "2027-02-31T08:01:00Z")));
  const ChildResult big = Cli({"records", absurd});
  EXPECT_EQ(big.exitCode, kExitOk) << big.err;
  EXPECT_NE(big.err.find(absurd + ":2: skipped: longer than 1 MiB, not a record"),
            std::string::npos)
      << big.err;
  EXPECT_NE(big.err.find(absurd + ":3: skipped: its start or end is not a real date and time"),
            std::string::npos)
      << big.err;
  EXPECT_TRUE(std::regex_search(big.out, std::regex("success +1\n"))) << big.out;
  EXPECT_TRUE(std::regex_search(big.out, std::regex("Last end +2026-12-15T08:01:00Z\n")))
      << big.out;
}

// A file name is the user's, not the program's: in every warning of
// records it is shown with its escape sequences and stray bytes spelled
// out, so that a name cannot retitle the terminal or hide what follows.
TEST_F(CliProcess, RecordsWarningsShowFileNamesInert) {
  const std::string odd = "/\x1b]2;x\x07\xff";
  const std::string shown = "/\\x1B]2;x\\x07\\xFF";
  const std::string torn = RecordFile(m_dir + odd + "torn.jsonl",
                                      {BenchRecord("1-1.2", AttemptResult::Success,
                                                   "2026-12-15T08:00:00Z", "2026-12-15T08:01:00Z")},
                                      "garbage\n");
  std::string manyLines;
  for (int i = 0; i < 25; ++i) manyLines += "garbage\n";
  const std::string junk = RecordFile(m_dir + odd + "junk.jsonl", {}, manyLines);
  struct Case {
    std::string file;
    int exitCode;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {torn,
       kExitOk,
       {m_dir + shown + "torn.jsonl:2: skipped: not a whole record (cut short by a crash?)"}},
      {junk,
       kExitOk,
       {m_dir + shown + "junk.jsonl:20: skipped: ", m_dir + shown + "junk.jsonl: 5 more lines",
        m_dir + shown + "junk.jsonl: not one record in it"}},
      {m_dir + odd + "missing.jsonl",
       kExitImageRefused,
       {"Cannot open " + m_dir + shown + "missing.jsonl: No such file or directory"}},
  };
  for (const Case& c : cases) {
    for (const char* form : {"", "--csv", "--json"}) {
      SCOPED_TRACE(c.file + " " + form);
      std::vector<std::string> args = {"records", c.file};
      if (*form != '\0') args.push_back(form);
      const ChildResult r = Cli(args);
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      for (const std::string& said : c.says) {
        EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
      }
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\xff'), std::string::npos) << r.err;
    }
  }
}

// A name that is no record file ends the command at once with the reason
// and exit status 4, before anything is printed for the good names.
TEST_F(CliProcess, RecordsRefuseWhatIsNoRecordFileWithoutWaiting) {
  const std::string good = RecordFile(
      m_dir + "/good.jsonl", {BenchRecord("1-1.2", AttemptResult::Success, "2026-12-15T08:00:00Z",
                                          "2026-12-15T08:01:00Z")});
  const std::string fifo = m_dir + "/records.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = m_dir + "/folder.jsonl";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "it is not a regular file but a FIFO"},
      {"/dev/zero", "it is not a regular file but a character device"},
      {folder, "it is a folder"},
      {m_dir + "/missing.jsonl", "No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const char* form : {"", "--csv", "--json"}) {
      std::vector<std::string> args = {KORVEX_CLI_PATH, "records", good, c.path};
      if (*form != '\0') args.push_back(form);
      SCOPED_TRACE(::testing::PrintToString(args));
      const ChildResult r = RunChildWithin(args, 15000, {}, {"LANG=en_US.UTF-8"});
      if (r.timedOut) {
        ADD_FAILURE() << "still waiting on the file after 15 s";
        continue;
      }
      EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
      EXPECT_NE(r.err.find("Cannot open " + c.path + ": " + c.reason), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "") << "no summary or CSV that looks whole";
    }
  }
}

namespace {

// A name that would clear the screen, retitle the terminal, ring, break
// the line and turn the rest around, with a byte that is no UTF-8.
constexpr const char* kHostile = "\x1b[2J\x1b]0;PWN\x07\xe9\r\n\x7f\u202E";
constexpr const char* kHostileShown = "\\x1B[2J\\x1B]0;PWN\\x07\\xE9\\x0D\\x0A\\x7F\\xE2\\x80\\xAE";

// Empty when text could reach a terminal as it is; else what is raw in it.
std::string RawIn(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (length == 0 || at + length > text.size())
      return "invalid UTF-8 at byte " + std::to_string(at);
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return "invalid UTF-8 at byte " + std::to_string(at);
      code = (code << 6) | (next & 0x3F);
    }
    const bool control = (code < 0x20 && code != '\n') || (code >= 0x7F && code < 0xA0);
    const bool direction = code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                           (code >= 0x2066 && code <= 0x2069);
    if (control || direction) {
      char raw[48];
      std::snprintf(raw, sizeof raw, "raw U+%04X at byte %zu", static_cast<unsigned>(code), at);
      return raw;
    }
    at += length;
  }
  return {};
}

}  // namespace

// Every name the user gave and every field of a record reaches the
// terminal escaped, whichever message carries it: nothing in a file name
// can move the cursor, retitle the terminal or turn the words around.
TEST_F(CliProcess, OutsideNamesAndFieldsReachTheTerminalEscaped) {
  if (ChildrenRunUnderEmulator()) GTEST_SKIP() << "a Windows file name holds no control character";
  namespace fs = std::filesystem;
  const std::string hostile = std::string(kHostile);
  const std::string shown = kHostileShown;
  const std::string image = m_dir + "/fw" + hostile + ".dat";
  fs::copy_file(KORVEX_SAMPLE_IMAGE, image);
  const std::string shownImage = m_dir + "/fw" + shown + ".dat";

  const std::string link = m_dir + "/L" + hostile + ".txt";
  fs::create_symlink(m_dir + "/elsewhere.txt", link);

  const std::string trace = m_dir + "/t" + hostile + ".jsonl";
  ASSERT_EQ(Cli({"--simulate", "--trace", trace, "info"}).exitCode, kExitOk);
  const std::string shownTrace = m_dir + "/t" + shown + ".jsonl";

  const std::string record = m_dir + "/r" + hostile + ".jsonl";

  AttemptRecord turned = BenchRecord("\u202E1-1.2 " + std::string(60, 'p'), AttemptResult::Success,
                                     "2026-12-15T08:00:00Z", "2026-12-15T08:01:00Z");
  turned.versionBefore = "\u2066v1.9";
  turned.versionAfter = "\u2066V1.6";
  const std::string records =
      RecordFile(m_dir + "/d" + hostile + ".jsonl",
                 {turned, BenchRecord("1-1.3", AttemptResult::Success, "2026-12-15T08:02:00Z",
                                      "2026-12-15T08:03:00Z")});

  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the message, with the name as shown
    bool untilStopped = false;
  };
  const std::string state = m_dir + "/state";
  const Case cases[] = {
      {{"inspect", image}, shownImage + ": 81976 bytes\n"},
      {{"--simulate", "plan", image}, "image: " + shownImage + " ("},
      {{"--simulate", "verify", image},
       "verify compares a CRC-16 per 4 KiB block of " + shownImage + " ("},
      {{"--simulate", "--yes", "--log", link, "flash", KORVEX_SAMPLE_IMAGE},
       "Cannot write the update log there: " + m_dir + "/L" + shown +
           ".txt: it is a symbolic link. The log went to " + state + "/korvex-update/L" + shown +
           ".txt."},
      {{"--simulate", "--trace", image, "info"},
       "korvex-update-cli: cannot write the trace " + shownImage + ": it holds something"},
      {{"--simulate-from", image, "info"}, shownImage + " is not a trace of this program"},
      {{"--simulate-from", trace, "--replay-fast", "--trace", trace, "info"},
       "'--trace " + shownTrace +
           "' is the same file as the trace that '--simulate-from' "
           "replays, " +
           shownTrace + ": "},
      {{"--simulate", "--yes", "--record", record, "station", KORVEX_SAMPLE_IMAGE},
       "Records: " + m_dir + "/r" + shown + ".jsonl\n",
       true},
      {{"records", records}, "\\xE2\\x80\\xAE1-1.2 pp"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KORVEX_CLI_PATH);
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult r =
        c.untilStopped ? RunChildSteps(args, {SignalStep("Plug controllers in", SIGINT, false)},
                                       {"LANG=en_US.UTF-8"})
                       : RunChild(args, {}, {"LANG=en_US.UTF-8"});
    EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << r.out << r.err;
    EXPECT_EQ(RawIn(r.out), "") << r.out;
    EXPECT_EQ(RawIn(r.err), "") << r.err;
  }

  // The table of ports counts the escaped port, so its columns still line
  // up, and a port cut short ends in "…" after nothing that is open.
  const ChildResult table = Cli({"records", records});
  const size_t start = table.out.find("Port");
  ASSERT_NE(start, std::string::npos) << table.out;
  std::istringstream ports(table.out.substr(start, table.out.find("\n\n", start) - start));
  std::vector<size_t> widths;
  for (std::string line; std::getline(ports, line);) {
    size_t characters = 0;
    for (const char byte : line) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    widths.push_back(characters);
  }
  ASSERT_EQ(widths.size(), 3u) << table.out;
  EXPECT_EQ(widths[1], widths[0]) << table.out;
  EXPECT_EQ(widths[2], widths[0]) << table.out;
  EXPECT_NE(table.out.find("\\xE2\\x81\\xA6V1.6"), std::string::npos) << table.out;

  // The window's program says the same refusal on stderr, before any window.
  if (std::string(KORVEX_GUI_PATH).empty()) return;
  const ChildResult gui = RunChild({KORVEX_GUI_PATH, "--simulate", "--trace", image}, {},
                                   {"LANG=en_US.UTF-8", "QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(gui.exitCode, 2) << gui.err;
  EXPECT_NE(
      gui.err.find("korvex-update: cannot write the trace " + shownImage + ": it holds something"),
      std::string::npos)
      << gui.err;
  EXPECT_EQ(RawIn(gui.err), "") << gui.err;
}
