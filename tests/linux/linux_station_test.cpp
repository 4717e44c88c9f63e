// The station against emulated hidraw controllers plugged in and pulled
// out while it runs: the station and every update it starts see the same
// emulated system, its USB ports and serial numbers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "device/device_state.h"
#include "sim/sim_presets.h"
#include "station/attempt_record.h"
#include "support/child_process.h"
#include "umockdev_controller.h"
#include "update/exit_codes.h"

namespace {

std::shared_ptr<EmulatedController> OldFirmware(uint32_t replyMs = 0) {
  auto controller = MakeSimulatedController(kProductReportsVersion);
  if (replyMs > 0) controller->SetReplyDelay(replyMs);
  return controller;
}

// Of this process: other builds on the machine run the same tests.
std::string TempRecord(const char* name) {
  const auto path =
      std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
  std::filesystem::remove(path);
  return path.string();
}

// The lines of the attempts' ends (started: of their starts).
std::vector<AttemptRecord> ReadRecords(const std::string& path, bool started = false) {
  std::ifstream in(path);
  std::vector<AttemptRecord> records;
  for (std::string line; std::getline(in, line);) {
    const auto record = ParseAttemptRecord(line);
    EXPECT_TRUE(record.has_value()) << "not a whole record: " << line;
    if (record && (record->result == AttemptResult::Started) == started) records.push_back(*record);
  }
  return records;
}

// A record event of the station's --json output, found by port and serial.
std::string RecordOf(const std::string& port, const std::string& serial) {
  // The two fields must stand side by side in this order in the output. The serial is needed
  // because a port can be used twice: "1-1" carries first A1, then A2.
  return "\"port\":\"" + port + "\",\"serial\":\"" + serial + "\"";
}

// Whether the process has stopped (a signal's delivery is not immediate).
bool WaitUntilStopped(int pid) {
  for (int i = 0; i < 10000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<std::string> Station(const std::string& record) {
  return {KORVEX_CLI_PATH, "--json", "--yes", "--record=" + record, "station", KORVEX_SAMPLE_IMAGE};
}

TEST(LinuxStation, UpdatesEachControllerOncePerPluggingIn) {
  HidrawTestbed bed;
  // Already holding the image: written once before the station starts.
  auto current = OldFirmware();
  EmulatedHidraw& currentNode = AddController(bed, current, {"1-2", "B1"});
  ASSERT_EQ(RunChild({KORVEX_CLI_PATH, "--device", currentNode.DevNode(), "--yes", "flash",
                      KORVEX_SAMPLE_IMAGE})
                .exitCode,
            kExitOk);
  auto first = OldFirmware();
  EmulatedHidraw* firstNode = &AddController(bed, first, {"1-1", "A1"});
  auto pulled = OldFirmware();
  pulled->UnplugAfterRequest(300);
  EmulatedHidraw& pulledNode = AddController(bed, pulled, {"1-3", "C1"});
  auto replugged = OldFirmware();

  const std::string record = TempRecord("korvex-station-plug.jsonl");
  const ChildResult r = RunChildSteps(Station(record),
                                      {{RecordOf("1-2", "B1"), [](int) { return std::string(); }},
                                       {RecordOf("1-3", "C1"),
                                        [&](int) {
                                          bed.Release(pulledNode);
                                          return std::string();
                                        }},
                                       {RecordOf("1-1", "A1"),
                                        [&](int) {
                                          // Pulled out and another plugged into the same port.
                                          bed.Release(*firstNode);
                                          firstNode = &AddController(bed, replugged, {"1-1", "A2"});
                                          return std::string();
                                        }},
                                       {RecordOf("1-1", "A2"),
                                        [](int pid) {
                                          kill(pid, SIGINT);
                                          return std::string();
                                        }}},
                                      {"LANG=C"});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << "one failed\n" << r.out << r.err;

  std::map<std::string, AttemptRecord> bySerial;
  for (const AttemptRecord& a : ReadRecords(record)) {
    EXPECT_EQ(bySerial.count(a.serial), 0u) << a.serial << " updated twice";
    bySerial[a.serial] = a;
  }
  ASSERT_EQ(bySerial.size(), 4u) << r.out << r.err;
  EXPECT_EQ(bySerial["A1"].result, AttemptResult::Success);
  EXPECT_EQ(bySerial["A2"].result, AttemptResult::Success);
  EXPECT_EQ(bySerial["A2"].port, "1-1");
  EXPECT_EQ(bySerial["B1"].result, AttemptResult::AlreadyCurrent);
  EXPECT_EQ(bySerial["B1"].blocksWritten, 0);
  EXPECT_GT(bySerial["B1"].blocksCompared, 0);
  EXPECT_EQ(bySerial["C1"].result, AttemptResult::Failed);
  EXPECT_NE(bySerial["C1"].failure.find("Updated failed!"), std::string::npos)
      << bySerial["C1"].failure;
  EXPECT_TRUE(FlashHoldsImage(*first, KORVEX_SAMPLE_IMAGE));
  EXPECT_TRUE(FlashHoldsImage(*replugged, KORVEX_SAMPLE_IMAGE));

  const AttemptRecord& a1 = bySerial["A1"];
  EXPECT_EQ(a1.productId, kProductReportsVersion);
  EXPECT_EQ(a1.versionBefore, "v1.9");
  EXPECT_EQ(a1.versionAfter, "V1.6");
  EXPECT_EQ(a1.image, "sample-firmware.dat");
  EXPECT_EQ(a1.imageSha256.size(), 64u);
  EXPECT_GT(a1.blocksWritten, 0);
  EXPECT_TRUE(a1.failure.empty());
  EXPECT_FALSE(a1.station.empty());
  EXPECT_FALSE(a1.program.empty());
  EXPECT_LE(a1.start, a1.end);
  std::filesystem::remove(record);
}

// Linux gives a controller swapped in at once the hidraw node its
// forerunner had: another unit all the same, whether another controller
// or the same one plugged in again.
TEST(LinuxStation, AControllerSwappedInAtTheSameNodeIsUpdated) {
  HidrawTestbed bed;
  auto a = OldFirmware();
  auto b = OldFirmware();  // pulled out and plugged in again at the end
  EmulatedHidraw* node = &AddController(bed, a, {"4-1", "A1"});
  const int minor = std::stoi(node->DevNode().substr(std::string("/dev/hidraw").size()));
  // Swapped between two looks of the station, however quick it is: it is
  // held still meanwhile and then finds the removal and the arrival at once.
  const auto swapTo = [&](std::shared_ptr<EmulatedController> next, const char* serial) {
    return [&bed, &node, minor, next, serial](int pid) {
      kill(pid, SIGSTOP);
      EXPECT_TRUE(WaitUntilStopped(pid));
      bed.Release(*node);
      node = &AddController(bed, next, {"4-1", serial, minor});
      kill(pid, SIGCONT);
      return std::string();
    };
  };
  const std::string record = TempRecord("korvex-station-swap.jsonl");
  const ChildResult r = RunChildSteps(Station(record),
                                      {{RecordOf("4-1", "A1"), swapTo(b, "B1")},
                                       {RecordOf("4-1", "B1"), swapTo(b, "B1")},
                                       // B1 again, which holds the image by now.
                                       {R"("blocks_written":0,"result":"already current")",
                                        [](int pid) {
                                          kill(pid, SIGINT);
                                          return std::string();
                                        }}},
                                      {"LANG=C"});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  const std::vector<AttemptRecord> records = ReadRecords(record);
  ASSERT_EQ(records.size(), 3u) << r.out << r.err;
  EXPECT_EQ(records[0].serial, "A1");
  EXPECT_EQ(records[0].result, AttemptResult::Success);
  EXPECT_EQ(records[1].serial, "B1");
  EXPECT_EQ(records[1].result, AttemptResult::Success);
  EXPECT_EQ(records[2].serial, "B1");
  EXPECT_EQ(records[2].result, AttemptResult::AlreadyCurrent);
  EXPECT_TRUE(FlashHoldsImage(*a, KORVEX_SAMPLE_IMAGE));
  EXPECT_TRUE(FlashHoldsImage(*b, KORVEX_SAMPLE_IMAGE));
  std::filesystem::remove(record);
}

// A serial number is the controller's to say, and two that share one are
// refused naming it: on the terminal it is shown, never interpreted.
TEST(LinuxStation, TwinsWithAHostileSerialAreRefusedAndTheSerialShownInert) {
  HidrawTestbed bed;
  const std::string serial =
      "\x1b[2J\x1b]0;owned\x07KX\xe2\x80\xae"
      "7";
  auto twin1 = OldFirmware();
  auto twin2 = OldFirmware();
  AddController(bed, twin1, {"6-1", serial});
  AddController(bed, twin2, {"6-2", serial});
  const std::string record = TempRecord("korvex-station-twins.jsonl");
  const ChildResult r = RunChildSteps(
      {KORVEX_CLI_PATH, "--yes", "--record=" + record, "station", KORVEX_SAMPLE_IMAGE},
      {{"6-1: REFUSED", [](int) { return std::string(); }},
       {"6-2: REFUSED",
        [](int pid) {
          kill(pid, SIGINT);
          return std::string();
        }}},
      {"LANG=C"});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_NE(r.err.find("duplicate identity"), std::string::npos) << r.err;
  for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xae"}) {
    EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << r.out << r.err;
  }
  const std::vector<AttemptRecord> records = ReadRecords(record);
  ASSERT_EQ(records.size(), 2u);
  for (const AttemptRecord& a : records) {
    EXPECT_EQ(a.result, AttemptResult::Refused);
    EXPECT_EQ(a.serial, serial);  // the record keeps it as it was, escaped as JSON
  }
  EXPECT_FALSE(FlashHoldsImage(*twin1, KORVEX_SAMPLE_IMAGE));
  EXPECT_FALSE(FlashHoldsImage(*twin2, KORVEX_SAMPLE_IMAGE));
  std::filesystem::remove(record);
}

// The second Ctrl-C ends the updates under way: recorded as stopped, and
// the station ends instead of waiting for them.
TEST(LinuxStation, SecondInterruptStopsTwoRunningUpdates) {
  HidrawTestbed bed;
  auto slow1 = OldFirmware(20);
  auto slow2 = OldFirmware(20);
  AddController(bed, slow1, {"2-1", "S1"});
  AddController(bed, slow2, {"2-2", "S2"});
  const std::string record = TempRecord("korvex-station-stop.jsonl");
  const auto interrupt = [](int pid) {
    kill(pid, SIGINT);
    return std::string();
  };
  // The first step only waits, so the first interrupt comes when both updates have reported
  // writing. The second waits for the station's prompt, since two SIGINTs sent back to back could
  // merge into one pending signal.
  const ChildResult r = RunChildSteps(
      Station(record),
      {{"\"port\":\"2-1\",\"state\":\"updating\",\"phase\":\"writing\"", [](int) { return ""; }},
       {"\"port\":\"2-2\",\"state\":\"updating\",\"phase\":\"writing\"", interrupt},
       {"Press Ctrl-C again", interrupt}},
      {"LANG=C"});
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  const std::vector<AttemptRecord> records = ReadRecords(record);
  // With no records the loop below would pass without checking anything.
  ASSERT_EQ(records.size(), 2u) << r.out << r.err;
  for (const AttemptRecord& a : records) {
    EXPECT_EQ(a.result, AttemptResult::Stopped) << a.failure;
  }
  std::filesystem::remove(record);
}

// Killed outright while an update runs, the station leaves only whole
// lines; the next run appends after them.
TEST(LinuxStation, KilledMidRunLeavesRecordsThatRead) {
  HidrawTestbed bed;
  auto quick = OldFirmware();
  auto slow = OldFirmware(20);
  AddController(bed, quick, {"3-1", "Q1"});
  AddController(bed, slow, {"3-2", "Q2"});
  const std::string record = TempRecord("korvex-station-killed.jsonl");
  const ChildResult r = RunChildSteps(Station(record),
                                      {{RecordOf("3-1", "Q1"),
                                        [](int pid) {
                                          // As a power cut would: the station
                                          // and its updates at once. The
                                          // station goes first, so that it
                                          // never sees a child end.
                                          const auto children = ChildrenOf(pid);
                                          kill(pid, SIGKILL);
                                          for (const int child : children) {
                                            kill(child, SIGKILL);
                                          }
                                          return std::string();
                                        }}},
                                      {"LANG=C"});
  EXPECT_EQ(r.signal, SIGKILL);
  const std::vector<AttemptRecord> records = ReadRecords(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, AttemptResult::Success);
  std::filesystem::remove(record);
}

// A terminal closed (SIGHUP) is a polite request to end, as SIGTERM is:
// the updates under way finish and are recorded, the station waits for
// its children and ends as after the first Ctrl-C. A closing terminal
// hangs up twice (the kernel, then the shell to its jobs): still one.
TEST(LinuxStation, HangUpAndTerminateLetTheUpdatesUnderWayFinishAndRecordThem) {
  struct Case {
    int signal;
    bool twice;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
    const int signal = c.signal;
    SCOPED_TRACE(std::string(strsignal(signal)) + (c.twice ? " twice" : ""));
    HidrawTestbed bed;
    auto slow1 = OldFirmware(5);
    auto slow2 = OldFirmware(5);
    AddController(bed, slow1, {"4-1", "H1"});
    AddController(bed, slow2, {"4-2", "H2"});
    const std::string record = TempRecord("korvex-station-hangup.jsonl");
    std::vector<int> children;
    const ChildResult r = RunChildSteps(
        Station(record),
        {{"\"port\":\"4-1\",\"state\":\"updating\",\"phase\":\"writing\"", [](int) { return ""; }},
         {"\"port\":\"4-2\",\"state\":\"updating\",\"phase\":\"writing\"",
          [&](int pid) {
            children = ChildrenOf(pid);
            kill(pid, signal);
            return std::string();
          }},
         {"Interrupted: no new update is started",
          [&](int pid) {
            if (c.twice) kill(pid, signal);
            return std::string();
          }}},
        {"LANG=C"});
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Interrupted: no new update is started"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(children.size(), 2u);
    for (const int child : children) EXPECT_TRUE(ProcessGone(child)) << "child " << child;
    const std::vector<AttemptRecord> records = ReadRecords(record);
    ASSERT_EQ(records.size(), 2u) << r.out << r.err;
    for (const AttemptRecord& a : records) EXPECT_EQ(a.result, AttemptResult::Success);
    EXPECT_EQ(ReadRecords(record, true).size(), 2u);
    EXPECT_TRUE(FlashHoldsImage(*slow1, KORVEX_SAMPLE_IMAGE));
    EXPECT_TRUE(FlashHoldsImage(*slow2, KORVEX_SAMPLE_IMAGE));
    std::filesystem::remove(record);
  }
}

// Killed outright (SIGKILL, nothing of it runs any more): its updates end
// with it, and the record file shows the attempt that was cut off; the
// summary counts it as interrupted, not as a success.
TEST(LinuxStation, KilledStationTakesItsUpdatesWithItAndLeavesThemStarted) {
  HidrawTestbed bed;
  // Minutes to update: an update that outlives its station shows.
  auto slow = OldFirmware(200);
  AddController(bed, slow, {"5-1", "K1"});
  const std::string record = TempRecord("korvex-station-kill9.jsonl");
  std::vector<int> children;
  const ChildResult r =
      RunChildSteps(Station(record),
                    {{"\"port\":\"5-1\",\"state\":\"updating\",\"phase\":\"writing\"",
                      [&](int pid) {
                        children = ChildrenOf(pid);
                        kill(pid, SIGKILL);
                        return std::string();
                      }}},
                    {"LANG=C"});
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(WaitUntilGone(children, 60000)) << "the update outlived its station";
  EXPECT_TRUE(ReadRecords(record).empty());
  const std::vector<AttemptRecord> started = ReadRecords(record, true);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].port, "5-1");
  EXPECT_EQ(started[0].serial, "K1");

  const ChildResult text = RunChild({KORVEX_CLI_PATH, "records", record}, {}, {"LANG=C"});
  EXPECT_EQ(text.exitCode, kExitOk) << text.err;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\ninterrupted +1\n"))) << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nsuccess +0\n"))) << text.out;
  const ChildResult json = RunChild({KORVEX_CLI_PATH, "--json", "records", record});
  EXPECT_NE(json.out.find("\"interrupted\":1"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"updates\":0"), std::string::npos) << json.out;
  std::filesystem::remove(record);
}

}  // namespace
