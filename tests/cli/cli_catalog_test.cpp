// The maker's catalog through the command line as a process: a catalog
// folder made by the catalog command and signed by minisign with a key
// made for the test, served over HTTPS on 127.0.0.1 with a certificate of
// a CA made for the test (catalog_server.py), and check and update against
// the emulated controller; every fault refused with nothing written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "cli/commands.h"
#include "image_builder.h"
#include "support/child_process.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"
#include "update/exit_codes.h"

namespace {

// The catalog server, started by the test and ended by it.
class CatalogServer {
 public:
  // The child's output goes into the pipe, and the constructor waits for its first line, the port.
  // The parent closes its own write end before reading: otherwise a child that fails to start
  // would leave read waiting for ever. End of input before any text leaves the port at 0, which
  // SetUp checks.
  CatalogServer(const std::string& root, const std::string& certs) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipe[1], 1);
      ::close(pipe[0]);
      ::execlp("python3", "python3", KORVEX_CATALOG_SERVER, root.c_str(), certs.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe[1]);
    // Its first line, once the certificates are made and it listens.
    std::string line;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe[0]);
    if (!line.empty()) m_port = std::stoi(line);
  }
  // The guard matters: m_pid is -1 when no child was made, and kill with -1 would signal every
  // process it may. waitpid reaps the child, so that no zombie stays.
  ~CatalogServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  int Port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

// system gives 0 here only when both commands succeed; the import shows that python3 has its ssl
// module.
bool PythonAndOpensslAvailable() {
  return std::system(
             "python3 -c 'import ssl' >/dev/null 2>&1 && openssl version >/dev/null 2>&1") == 0;
}

// Gives each test a folder of its own with the served site, certificates, keys, and the state,
// config and cache folders that the program finds through its environment. Runs within one test
// therefore share what earlier ones stored, while tests share nothing. SetUp leaves a good signed
// catalog published, which a test then uses, breaks or replaces.
class CliCatalog : public ::testing::Test {
 protected:
  // A skip returns before dir is set. The rest has an order: the folders exist before the server
  // uses them, and origin can only be made once the server has told its port.
  void SetUp() override {
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    if (ChildrenRunUnderEmulator()) GTEST_SKIP() << "minisign runs on the build machine only";
    if (!PythonAndOpensslAvailable()) GTEST_SKIP() << "python3 with ssl and openssl are needed";
    dir = MakeTempDirectory("korvex-cli-catalog");
    site = dir + "/site";
    std::filesystem::create_directories(site);
    std::filesystem::create_directories(dir + "/certs");
    maker.emplace(dir + "/secret", "maker");
    stranger.emplace(dir + "/secret", "stranger");
    ASSERT_TRUE(maker->Made() && stranger->Made());
    // Only the maker's public key is put where the program looks for keys; the stranger's
    // signatures are well formed but come from a key that is not installed.
    maker->InstallInto(dir + "/config/korvex-update/keys", "Korvex Maker.pub");
    server.emplace(site, dir + "/certs");
    ASSERT_NE(server->Port(), 0) << "the catalog server did not start";
    origin = "https://127.0.0.1:" + std::to_string(server->Port());
    Publish();
  }
  // googletest runs this after a skip too, when dir is still empty. The server is ended first, so
  // that it is not serving from a folder that is being removed.
  void TearDown() override {
    server.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

 public:  // for the cases' lambdas
  // fw-2.0.dat, newer than the emulated controller's v1.9, in a signed
  // catalog made by the catalog command.
  void Publish(const std::string& serial = "5", const std::string& products = "600d,3025") {
    const std::vector<uint8_t> image =
        BuildImage({PatternSection(2, 0, 64 * 1024, 1), PatternSection(0, 0x40000, 16 * 1024, 2)});
    ASSERT_TRUE(WriteFileBytes(site + "/fw-2.0.dat", image));
    ASSERT_TRUE(maker->Sign(site + "/fw-2.0.dat"));
    WriteText(site + "/fw-2.0.dat.changes", "Faster start");
    // Whatever a case left as the catalog is removed, so that the command starts from none and
    // Publish can be called again after a fault.
    std::filesystem::remove(site + "/catalog.json");
    const ChildResult made = Cli(
        {"catalog", site, "--serial", serial, "--released", "2026-12-01", "--products", products});
    ASSERT_EQ(made.exitCode, kExitOk) << made.err;
    // Signed last, since the signature covers the catalog's final bytes; whoever edits the file
    // afterwards must sign it again, as RenameVersion does.
    ASSERT_TRUE(maker->Sign(site + "/catalog.json"));
  }
  // The catalog names fw-2.0.dat "V9.9" though the image confirms V2.0.
  void RenameVersion() {
    const std::string catalog = site + "/catalog.json";
    std::string text = ReadText(catalog);
    const size_t at = text.find("\"V2.0\"");
    ASSERT_NE(at, std::string::npos) << text;
    // Six characters are replaced, the four of V2.0 and both quotes. The new signature below keeps
    // the catalog acceptable, so that only the version can be the fault.
    text.replace(at, 6, "\"V9.9\"");
    WriteText(catalog, text);
    ASSERT_TRUE(maker->Sign(catalog));
  }
  // The environment points the program's state, config and cache into dir, away from those of the
  // user running the tests. caFile names the CA file the server's certificate is verified against,
  // so a test can make that fail without touching the server.
  ChildResult Cli(std::vector<std::string> args, const std::string& caFile = "ca.pem") const {
    args.insert(args.begin(), KORVEX_CLI_PATH);
    return RunChildWithin(args, 120000, {},
                          {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state",
                           "XDG_CONFIG_HOME=" + dir + "/config", "XDG_CACHE_HOME=" + dir + "/cache",
                           "SSL_CERT_FILE=" + dir + "/certs/" + caFile});
  }
  ChildResult FromCatalog(const std::string& command, const std::string& url,
                          const std::string& caFile = "ca.pem") const {
    // The emulated controller kept in the test's state folder.
    return Cli({"--simulate", "--yes", "--log", dir + "/1.txt", command, "--catalog", url}, caFile);
  }

  std::string dir;
  std::string site;
  std::string origin;
  std::optional<ThrowawayKey> maker;
  std::optional<ThrowawayKey> stranger;
  std::optional<CatalogServer> server;
};

// Three runs on one state folder: the check finds V2.0 newer than v1.9, the update writes it, and
// the second check finds the same version. The exit code carries the result as well,
// kExitNewerAvailable the first time and kExitOk the last.
TEST_F(CliCatalog, CheckSaysWhatIsNewerAndUpdateWritesIt) {
  const std::string url = origin + "/catalog.json";
  ChildResult r = FromCatalog("check", url);
  EXPECT_EQ(r.exitCode, kExitNewerAvailable) << r.err;
  EXPECT_NE(r.out.find("Catalog " + url + ": serial 5, signed by Korvex Maker (key "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Newest for this controller: firmware V2.0 (fw-2.0.dat, released "
                       "2026-12-01): newer than the controller's v1.9.\nWhat changed: Faster "
                       "start\n"),
            std::string::npos)
      << r.out;

  // A redirect on the same origin is followed.
  r = FromCatalog("update", origin + "/moved/");
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("firmware V2.0 (confirmed by --yes)\nUpdated successful!"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Downloaded fw-2.0.dat ("), std::string::npos) << r.err;

  // The controller the last run left is up to date.
  r = Cli({"--simulate", "--json", "check", "--catalog", url});
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("\"newest\":\"V2.0\",\"file\":\"fw-2.0.dat\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"order\":\"same\",\"newer_available\":false}"), std::string::npos)
      << r.out;
}

TEST_F(CliCatalog, EveryFaultIsRefusedAndNothingIsWritten) {
  // One fault each: make breaks the published site, or path or caFile brings the fault instead.
  // code and said must both match, so that a refusal for another reason does not pass.
  struct Case {
    const char* name;
    std::function<void(CliCatalog&)> make;
    std::string path;  // after the origin
    const char* caFile;
    int code;
    const char* said;
  };
  const std::string catalog = site + "/catalog.json";
  const std::string fw = site + "/fw-2.0.dat";
  const auto nothing = [](CliCatalog&) {};
  const Case cases[] = {
      {"not JSON",
       [&](CliCatalog& t) {
         WriteText(catalog, "<html>");
         // Signed, so that the signature holds and the contents are what is refused.
         ASSERT_TRUE(t.maker->Sign(catalog));
       },
       "/catalog.json", "ca.pem", kExitCatalogUnusable, ": it is not JSON (at byte 1)."},
      {"not signed", [&](CliCatalog&) { std::filesystem::remove(catalog + ".minisig"); },
       "/catalog.json", "ca.pem", kExitCatalogUnusable,
       "catalog.json.minisig cannot be had (the server answered HTTP 404)"},
      {"untrusted key", [&](CliCatalog& t) { ASSERT_TRUE(t.stranger->Sign(catalog)); },
       "/catalog.json", "ca.pem", kExitCatalogUnusable, ", which is not a trusted key."},
      {"older than seen before",
       [](CliCatalog& t) {
         // The first run makes the program remember serial 5; only then is the otherwise good
         // catalog with serial 4 a step back.
         ASSERT_EQ(t.FromCatalog("check", t.origin + "/").exitCode, kExitNewerAvailable);
         t.Publish("4");
       },
       "/", "ca.pem", kExitCatalogUnusable, "its serial 4 is lower than serial 5 seen before"},
      {"image missing", [&](CliCatalog&) { std::filesystem::remove(fw); }, "/", "ca.pem",
       kExitImageRefused, "fw-2.0.dat: the server answered HTTP 404. Nothing was written."},
      {"image larger", [&](CliCatalog&) { WriteText(fw, ReadText(fw) + "x"); }, "/", "ca.pem",
       kExitImageRefused, "fw-2.0.dat: it is larger than "},
      {"image with another hash",
       [&](CliCatalog&) {
         std::string bytes = ReadText(fw);
         // One flipped bit keeps the size the catalog gives, so the size cannot betray the change
         // and the hash has to.
         bytes[100] ^= 1;
         WriteText(fw, bytes);
       },
       "/", "ca.pem", kExitImageRefused, " as the catalog says. Nothing was written."},
      {"image of another version than the catalog's", [](CliCatalog& t) { t.RenameVersion(); }, "/",
       "ca.pem", kExitImageRefused,
       "fw-2.0.dat: it holds firmware V2.0, but the catalog names it firmware V9.9. Nothing was "
       "written."},
      {"connection cut", nothing, "/cut/", "ca.pem", kExitImageRefused,
       "the connection was cut after "},
      {"redirect to another host", nothing, "/to-other-host/catalog.json", "ca.pem",
       kExitCatalogUnusable, "which is not the same host over the same scheme"},
      {"redirect to http", nothing, "/to-http/catalog.json", "ca.pem", kExitCatalogUnusable,
       "which is not the same host over the same scheme"},
      {"certificate that does not verify", nothing, "/catalog.json", "other-ca.pem",
       kExitCatalogUnusable, "the certificate of 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this an earlier case could decide a later one, for instance through the serial it
    // saw. Publish then restores a whole site before make breaks it.
    std::filesystem::remove_all(dir + "/state");
    std::filesystem::remove_all(dir + "/cache");
    Publish();
    c.make(*this);
    const ChildResult r = FromCatalog("update", origin + c.path, c.caFile);
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    // The message could be right and a write still have begun; a phase line would show that.
    EXPECT_EQ(r.err.find("phase "), std::string::npos) << r.err;
    // The download folder may be missing or empty, but a refused image must not stay in it.
    EXPECT_FALSE(std::filesystem::exists(dir + "/cache/korvex-update") &&
                 !std::filesystem::is_empty(dir + "/cache/korvex-update"));
  }
  // Plain http to anywhere but a loopback address is refused unfetched.
  const ChildResult r = FromCatalog("check", "http://192.0.2.1/catalog.json");
  // The address lies in a block reserved for documentation, so no real server is meant to answer
  // there if the refusal did not come first.
  EXPECT_EQ(r.exitCode, kExitCatalogUnusable);
  EXPECT_NE(r.err.find("plain http is taken only from a loopback address"), std::string::npos)
      << r.err;
}

// The station takes the catalog's newest image, checked as update checks
// it, and updates a controller with it.
TEST_F(CliCatalog, StationTakesTheNewestImageFromTheCatalog) {
  // The station is ended by an interrupt: the callback under SUCCESS sends SIGINT, and the tally
  // can then be checked. The environment is the one Cli gives, repeated because this run does not
  // go through Cli.
  const ChildResult r = RunChildSteps(
      {KORVEX_CLI_PATH, "--simulate", "--yes", "--record", dir + "/records.jsonl", "station",
       "--from-catalog", "--catalog", origin + "/"},
      {{"SUCCESS",
        [](int pid) {
          kill(pid, SIGINT);
          return std::string();
        }}},
      {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state", "XDG_CONFIG_HOME=" + dir + "/config",
       "XDG_CACHE_HOME=" + dir + "/cache", "SSL_CERT_FILE=" + dir + "/certs/ca.pem"});
  EXPECT_NE(r.err.find("; its newest image is fw-2.0.dat.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Signed by Korvex Maker (key "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("firmware V2.0 (for controllers that report two version numbers) "
                       "(confirmed by --yes)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("succeeded 1, failed 0"), std::string::npos) << r.err;
}

// The station refuses, per controller and recorded, what update refuses:
// a controller of a product the catalog does not list the image for.
TEST_F(CliCatalog, StationRefusesAControllerTheCatalogDoesNotListTheImageFor) {
  // SetUp listed both products; this catalog lists 600d alone while the emulated controller is
  // 3025, so image and signature are good and only the product is wrong.
  Publish("5", "600d");
  const ChildResult r = RunChildSteps(
      {KORVEX_CLI_PATH, "--simulate=3025", "--yes", "--record", dir + "/records.jsonl", "station",
       "--from-catalog", "--catalog", origin + "/"},
      {{"Refused: ",
        [](int pid) {
          kill(pid, SIGINT);
          return std::string();
        }}},
      {"LANG=en_US.UTF-8", "XDG_STATE_HOME=" + dir + "/state", "XDG_CONFIG_HOME=" + dir + "/config",
       "XDG_CACHE_HOME=" + dir + "/cache", "SSL_CERT_FILE=" + dir + "/certs/ca.pem"});
  EXPECT_NE((r.out + r.err)
                .find("Refused: the catalog does not list this image for the Korvex "
                      "controller 2dc8:3025. Nothing was written."),
            std::string::npos)
      << r.out << r.err;
  // A refusal has a count of its own and is not a failure; the record must still name the
  // controller.
  EXPECT_NE(r.err.find("succeeded 0, failed 0, already current 0, refused 1"), std::string::npos)
      << r.err;
  EXPECT_NE(ReadText(dir + "/records.jsonl").find("2dc8:3025"), std::string::npos);
}

// An image whose own version is not the catalog's is refused before any
// controller is written, as update refuses it.
TEST_F(CliCatalog, StationRefusesAnImageOfAnotherVersionThanTheCatalogs) {
  RenameVersion();
  // No interrupt is needed here: the station refuses the image and ends by itself before it asks
  // for controllers, which the last check confirms.
  const ChildResult r = Cli({"--simulate", "--yes", "--record", dir + "/records.jsonl", "station",
                             "--from-catalog", "--catalog", origin + "/"});
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.err;
  EXPECT_NE(r.err.find("fw-2.0.dat: it holds firmware V2.0, but the catalog names it firmware "
                       "V9.9. Nothing was written."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Plug controllers in"), std::string::npos) << r.err;
}

// A catalog.json that cannot be read gives no serial to count on from:
// starting again at 1 would have every user refuse the new catalog.
TEST_F(CliCatalog, TheCatalogCommandNeedsTheSerialWhereTheOldCatalogCannotBeRead) {
  const std::string catalog = site + "/catalog.json";
  // The text still shows 41, but it does not parse, so the number is not taken from it. The
  // refusal must leave the file as it was.
  WriteText(catalog, "{\"serial\": 41, broken");
  ChildResult r = Cli({"catalog", site});
  EXPECT_EQ(r.exitCode, kExitUsage) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot be read, so its serial is not known: give --serial N"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadText(catalog), "{\"serial\": 41, broken");
  r = Cli({"catalog", site, "--serial", "42"});
  EXPECT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("serial 42."), std::string::npos) << r.out;
}

TEST_F(CliCatalog, WithoutACatalogNothingIsFetchedAndSettingsNameIt) {
  ChildResult r = Cli({"--simulate", "--simulate-fresh", "check"});
  EXPECT_EQ(r.exitCode, kExitUsage);
  EXPECT_NE(
      r.err.find("No catalog is configured: give --catalog URL, or set catalog_url = URL in " +
                 dir + "/config/korvex-update/settings.ini"),
      std::string::npos)
      << r.err;
  // Written with a comment, a section, quotes and CRLF line ends, so that the lookup has to pass
  // over or strip each of them to arrive at the bare URL.
  WriteText(dir + "/config/korvex-update/settings.ini",
            "# the maker's\r\n[catalog]\r\ncatalog_url = \"" + origin + "/\"\r\n");
  r = Cli({"--simulate", "--simulate-fresh", "check"});
  EXPECT_EQ(r.exitCode, kExitNewerAvailable) << r.err;
}

// update hands flash the products the catalog lists the image for: a
// controller of another product in the place of the one checked gets
// nothing.
TEST(CatalogUpdateGuard, AnImageIsNotWrittenIntoAProductTheCatalogDoesNotListItFor) {
  // Calls RunFlash inside the test process, with neither server nor throwaway keys, so this also
  // runs where the fixture's tests are skipped.
  const std::string dir = MakeTempDirectory("korvex-catalog-guard");
  CliOptions options;
  options.command = CliOptions::Command::Flash;
  options.simulate = 0x600D;
  options.yes = true;
  options.file = KORVEX_SAMPLE_IMAGE;
  options.logFile = dir + "/1.txt";
  // The emulated controller is 0x600D, so it is missing from this list and must be refused.
  options.expectProducts = {0x3025};
  // Whatever keys this machine's user trusts.
  options.allowUnsigned = true;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int code = RunFlash(options);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitImageRefused) << out << err;
  EXPECT_NE((out + err).find("Refused: the catalog does not list this image for the Korvex "
                             "controller 2dc8:600d. Nothing was written."),
            std::string::npos)
      << out << err;
  EXPECT_EQ(out.find("Updated successful!"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
