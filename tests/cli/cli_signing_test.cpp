// Signed images through the command line as a process: keys made for the
// test by minisign, in the user's folder or the system's, and what flash,
// flash --all, station, plan, verify and inspect say and how they exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>

#include "image_builder.h"
#include "support/child_process.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"
#include "update/exit_codes.h"

namespace {

class CliSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    if (ChildrenRunUnderEmulator()) GTEST_SKIP() << "minisign runs on the build machine only";
    dir = MakeTempDirectory("korvex-cli-signing");
    maker.emplace(dir + "/secret", "maker");
    stranger.emplace(dir + "/secret", "stranger");
    ASSERT_TRUE(maker->Made() && stranger->Made());
    image = dir + "/fw.dat";
    ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
    maker->InstallInto(dir + "/config/korvex-update/keys", "Korvex Maker.pub");
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  ChildResult Cli(std::vector<std::string> args, const std::string& input = {},
                  const char* program = KORVEX_CLI_PATH) const {
    args.insert(args.begin(), program);
    return RunChildWithin(
        args, 120000, input,
        {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state",
         "XDG_CONFIG_HOME=" + dir + "/config", "KORVEX_TEST_SYSTEM_KEYS=" + dir + "/system-keys"});
  }
  std::vector<std::string> Flash(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--simulate", "--simulate-fresh", "--yes", "--log",
                                     dir + "/1.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"flash", image});
    return args;
  }

 public:  // for the cases' lambdas
  std::string dir;
  std::string image;
  std::optional<ThrowawayKey> maker;
  std::optional<ThrowawayKey> stranger;
};

// The signer on a line of its own, before the confirmation, whose text
// stays as it is; from a key in either folder.
TEST_F(CliSigning, FlashNamesTheSignerBeforeTheConfirmation) {
  ASSERT_TRUE(maker->Sign(image));
  ChildResult r = Cli(Flash());
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  const size_t signer = r.out.find("Signed by Korvex Maker (key ");
  const size_t confirmation = r.out.find("firmware V1.6 (confirmed by --yes)\n");
  ASSERT_NE(signer, std::string::npos) << r.out;
  EXPECT_LT(signer, confirmation) << r.out;
  EXPECT_NE(r.out.find("Updated successful!"), std::string::npos);

  std::filesystem::remove_all(dir + "/config");
  std::filesystem::create_directories(dir + "/system-keys");
  std::filesystem::copy_file(maker->PublicKeyFile(), dir + "/system-keys/Maker.pub");
  r = Cli(Flash({"--json"}), {}, KORVEX_KEYS_CLI_PATH);
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("\"text\":\"Signed by Maker (key "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"signature\":\"signed\",\"signer\":\"Maker\""), std::string::npos)
      << r.out;
}

TEST_F(CliSigning, FlashRefusesOrAsksAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(CliSigning&)> make;
    std::vector<std::string> options;
    std::string input;
    int code;
    const char* said;  // on stdout or stderr
  };
  const std::string sig = image + ".minisig";
  const Case cases[] = {
      {"tampered image",
       [](CliSigning& t) {
         ASSERT_TRUE(t.maker->Sign(t.image));
         WriteText(t.image, ReadText(t.image) + "x");
       },
       {},
       "",
       kExitImageRefused,
       "Refused: the signature "},
      {"untrusted key",
       [](CliSigning& t) { ASSERT_TRUE(t.stranger->Sign(t.image)); },
       {},
       "",
       kExitImageRefused,
       ", which is not a trusted key. Nothing was written."},
      {"a FIFO for a signature",
       [&sig](CliSigning&) { ASSERT_EQ(mkfifo(sig.c_str(), 0600), 0); },
       {},
       "",
       kExitImageRefused,
       "it cannot be read: it is not a regular file but a FIFO"},
      {"huge signature",
       [&sig](CliSigning&) { WriteText(sig, std::string(1 << 20, 'A')); },
       {},
       "",
       kExitImageRefused,
       "larger than 64 KiB"},
      // --yes answers the confirmation, never the unsigned question.
      {"unsigned, nobody to ask",
       [](CliSigning&) {},
       {},
       "",
       kExitCancelled,
       "--allow-unsigned writes an unsigned image (--yes does not)"},
      {"unsigned, declined",
       [](CliSigning&) {},
       {},
       "n\n",
       kExitCancelled,
       "This image is not signed by the maker"},
      {"unsigned, required",
       [](CliSigning&) {},
       {"--require-signature"},
       "",
       kExitImageRefused,
       "Refused: the image is not signed"},
      {"signed, but by an untrusted key where signatures are required",
       [](CliSigning& t) { ASSERT_TRUE(t.stranger->Sign(t.image)); },
       {"--require-signature"},
       "",
       kExitImageRefused,
       ", which is not a trusted key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sig);
    ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
    c.make(*this);
    const ChildResult r = Cli(Flash(c.options), c.input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("firmware V1.6"), std::string::npos) << "no confirmation: " << r.out;
    EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos);
  }
}

TEST_F(CliSigning, AnUnsignedImageIsWrittenWhenTheUserAgrees) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "--allow-unsigned" : "answered y");
    const ChildResult r = Cli(
        Flash(allowed ? std::vector<std::string>{"--allow-unsigned"} : std::vector<std::string>{}),
        allowed ? "" : "y\n");
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_EQ(r.err.find("not signed by the maker") == std::string::npos, allowed) << r.err;
  }
}

// Without a trusted key nothing changes, whatever lies beside the image.
TEST_F(CliSigning, WithoutKeysAsBefore) {
  std::filesystem::remove_all(dir + "/config");
  ASSERT_TRUE(stranger->Sign(image));
  const ChildResult r = Cli(Flash({"--json"}));
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_EQ(r.out.find("Signed by"), std::string::npos);
  const ChildResult inspected = Cli({"inspect", image});
  EXPECT_NE(inspected.out.find("signature: signature not checked: no trusted key is installed"),
            std::string::npos)
      << inspected.out;
  std::filesystem::remove(image + ".minisig");
  const ChildResult plain = Cli({"inspect", image});
  EXPECT_EQ(plain.out.find("signature"), std::string::npos) << plain.out;
}

TEST_F(CliSigning, PlanVerifyAndInspectSayWhoSignedIt) {
  ASSERT_TRUE(maker->Sign(image));
  for (const char* command : {"plan", "verify", "inspect"}) {
    SCOPED_TRACE(command);
    ChildResult r = Cli({"--simulate", "--simulate-fresh", command, image});
    EXPECT_NE(r.out.find("signature: signed by Korvex Maker (key "), std::string::npos) << r.out;
    r = Cli({"--simulate", "--simulate-fresh", "--json", command, image});
    EXPECT_NE(r.out.find("\"signature\":\"signed\",\"signer\":\"Korvex Maker\""), std::string::npos)
        << r.out;
  }
  WriteText(image, ReadText(image) + "x");
  const ChildResult r = Cli({"inspect", image});
  EXPECT_NE(r.out.find("signature: bad signature (the image is not the one that was signed"),
            std::string::npos)
      << r.out;
}

// plan and inspect do not hide what flash would do with the signature:
// refuse it, or ask first; plan's exit status stays that of the plan.
TEST_F(CliSigning, PlanAndInspectSayWhatFlashWouldDo) {
  struct Case {
    const char* name;
    std::function<void(CliSigning&)> make;
    const char* planSays;
    const char* json;
  };
  const Case cases[] = {
      {"tampered image",
       [](CliSigning& t) {
         ASSERT_TRUE(t.maker->Sign(t.image));
         WriteText(t.image, ReadText(t.image) + "x");
       },
       "flash would refuse this image: bad signature (", R"("flash_would":"refuse")"},
      {"untrusted key", [](CliSigning& t) { ASSERT_TRUE(t.stranger->Sign(t.image)); },
       "flash would refuse this image: signed by an untrusted key", R"("flash_would":"refuse")"},
      {"unsigned", [](CliSigning&) {}, "flash would ask before writing this unsigned image",
       R"("flash_would":"ask")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image + ".minisig");
    ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
    c.make(*this);
    ChildResult r = Cli({"--simulate", "--simulate-fresh", "plan", image});
    EXPECT_EQ(r.exitCode, kExitOk) << r.err;
    EXPECT_NE(r.out.find(c.planSays), std::string::npos) << r.out;
    r = Cli({"--simulate", "--simulate-fresh", "--json", "plan", image});
    EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
    r = Cli({"inspect", image});
    EXPECT_EQ(r.out.find("accepted: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("accepted: "), std::string::npos) << r.out;
    r = Cli({"--json", "inspect", image});
    EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("accepted":true)"), std::string::npos) << "the format's verdict";
  }
  // Signed: nothing to add.
  std::filesystem::remove(image + ".minisig");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
  ASSERT_TRUE(maker->Sign(image));
  const ChildResult r = Cli({"--simulate", "--simulate-fresh", "--json", "plan", image});
  EXPECT_EQ(r.out.find("flash_would"), std::string::npos) << r.out;
  EXPECT_NE(Cli({"inspect", image}).out.find("accepted: yes"), std::string::npos);
}

TEST_F(CliSigning, FlashAllChecksOnceAndEachChildAgain) {
  const std::vector<std::string> all = {
      "--simulate", "--simulate-fresh", "--simulate-controllers", "2", "--yes", "flash", "--all",
      image};
  ASSERT_TRUE(maker->Sign(image));
  ChildResult r = Cli(all);
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Signed by Korvex Maker (key "), std::string::npos) << r.out;

  WriteText(image, ReadText(image) + "x");
  r = Cli(all);
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.err;
  EXPECT_NE(r.err.find("Refused: the signature "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Updated successful!"), std::string::npos) << r.out;

  std::filesystem::remove(image + ".minisig");
  r = Cli(all);
  EXPECT_EQ(r.exitCode, kExitCancelled) << r.err;
  r = Cli(all, "y\n");
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
}

// A signal while the unsigned question waits is an interrupt, not an
// answer: nothing was written, and it says so as at the confirmation.
TEST_F(CliSigning, AnInterruptAtTheUnsignedQuestionWritesNothing) {
  const std::vector<std::string> base = {KORVEX_CLI_PATH, "--simulate", "--simulate-fresh", "--yes",
                                         "--json"};
  struct Command {
    const char* name;
    std::vector<std::string> args;
    bool json;  // whether a result object ends its output
  };
  const Command commands[] = {
      {"flash", {"flash", image}, true},
      {"flash --all", {"--simulate-controllers", "2", "flash", "--all", image}, false},
      {"station", {"--record", dir + "/records.jsonl", "station", image}, false},
  };
  for (const Command& command : commands) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(command.name) + ", signal " + std::to_string(signal));
      std::vector<std::string> args = base;
      args.insert(args.end(), command.args.begin(), command.args.end());
      const ChildResult r =
          RunChildSteps(args,
                        {{"Write the unsigned image?",
                          [signal](int pid) {
                            kill(pid, signal);
                            return std::string();
                          }},
                         // Standard input stays open until the program has answered.
                         {"Interrupted", [](int) { return std::string(); }}},
                        {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state",
                         "XDG_CONFIG_HOME=" + dir + "/config"});
      EXPECT_EQ(r.signal, 0) << "ended by the signal itself";
      EXPECT_EQ(r.exitCode, kExitInterrupted) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("Interrupted: nothing was written to the controller"),
                std::string::npos)
          << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("Cancelled"), std::string::npos) << r.out << r.err;
      if (command.json) {
        const std::string last = r.out.substr(r.out.rfind('{'));
        EXPECT_EQ(last.rfind(R"({"event":"result","exit":"interrupted","code":130)", 0), 0u)
            << last;
        EXPECT_NE(last.find(R"("written":0)"), std::string::npos) << last;
      }
    }
  }
}

// The records name the signer; where keys are installed an image older
// than a controller's firmware is refused unless --allow-older.
TEST_F(CliSigning, StationRecordsTheSignerAndRefusesOlderFirmware) {
  ASSERT_TRUE(maker->Sign(image));
  struct Case {
    bool allowOlder;
    const char* result;
  };
  for (const Case& c :
       {Case{false, "\"result\":\"refused\""}, Case{true, "\"result\":\"success\""}}) {
    SCOPED_TRACE(c.allowOlder ? "--allow-older" : "older refused");
    const std::string record = dir + (c.allowOlder ? "/allowed.jsonl" : "/refused.jsonl");
    std::vector<std::string> args = {KORVEX_CLI_PATH, "--simulate", "--simulate-fresh",
                                     "--yes",         "--record",   record};
    if (c.allowOlder) args.push_back("--allow-older");
    args.insert(args.end(), {"station", image});
    const ChildResult r = RunChildSteps(args,
                                        // Asked to pull the controller out: its result is known.
                                        {{"pull out",
                                          [](int pid) {
                                            kill(pid, SIGINT);
                                            return std::string();
                                          }}},
                                        {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state",
                                         "XDG_CONFIG_HOME=" + dir + "/config"});
    const std::string records = ReadText(record);
    EXPECT_NE(records.find("\"signature\":\"Korvex Maker\""), std::string::npos) << records;
    EXPECT_NE(records.find(c.result), std::string::npos) << records << r.err;
    if (!c.allowOlder) {
      EXPECT_NE(records.find("V1.6 is older than the controller's v1.9"), std::string::npos);
    }
  }
}

}  // namespace
