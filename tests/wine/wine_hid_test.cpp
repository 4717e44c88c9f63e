// korvex-update-cli.exe under Wine, with Wine's HID bus on emulated hidraw
// nodes: the Win32 backend's SetupDi discovery, CreateFileW handles,
// 65-byte WriteFile and overlapped ReadFile against the same controller
// model as every other test. Each test starts Wine inside its own test bed
// and stops it again before the bed goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/sim_presets.h"
#include "station/attempt_record.h"
#include "support/broken_images.h"
#include "support/child_process.h"
#include "support/dialog_harness.h"
#include "umockdev_controller.h"
#include "update/exit_codes.h"
#include "update/json_reader.h"

namespace {

std::string Required(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

std::string CliExe() {
  return Required("KORVEX_WINDOWS_BUILD") + "/src/cli/korvex-update-cli.exe";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Timed {
  ChildResult result;
  std::chrono::steady_clock::duration elapsed;
};

// Runs the CLI in Wine; Wine's own processes inherit the test bed.
Timed RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wine", CliExe()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  ChildResult result = RunChild(argv, {}, {"LANG=C"});
  return {result, std::chrono::steady_clock::now() - start};
}

void StopWine() {
  RunChild({"timeout", "30", "wineserver", "-k"});
}

class WineHid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(CliExe())) << "set KORVEX_WINDOWS_BUILD; " << CliExe();
    NewTestbed();
  }
  void TearDown() override {
    StopWine();
    bed.reset();
  }

  // Wine holds the emulated nodes open: it goes before the test bed, and
  // starts again inside the next one.
  void NewTestbed() {
    StopWine();
    bed.reset();
    bed = std::make_unique<HidrawTestbed>();
  }

  std::unique_ptr<HidrawTestbed> bed;
};

// No accepted controller among the HID devices: nothing listed, no
// identification, and the "no controller" exit.
TEST_F(WineHid, DevicesThatAreNotAControllerArePassedOver) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> devices;
  };
  const Case cases[] = {
      {"no HID device", {}},
      {"a foreign device", {{0x046D, 0xC52B}}},
      {"the vendor with another product", {{0x2DC8, 0x3208}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTestbed();
    for (const auto& [vendor, product] : c.devices) bed->Add(vendor, product);
    const Timed list = RunCli({"list"});
    EXPECT_EQ(list.result.exitCode, kExitNoController) << list.result.out << list.result.err;
    EXPECT_EQ(list.result.out, "");
    const Timed info = RunCli({"info"});
    EXPECT_EQ(info.result.exitCode, kExitNoController) << info.result.out << info.result.err;
    EXPECT_EQ(Lines(info.result.out), std::vector<std::string>{"Korvex Update v2.16"});
  }
}

TEST_F(WineHid, TwoControllersTheFirstInEnumerationOrderWins) {
  bed->Add(0x046D, 0xC52B);
  AddController(*bed, MakeSimulatedController(kProductReportsVersion));
  AddController(*bed, MakeSimulatedController(kProductNoVersionReport));
  // Wine's HID bus, started with the first program, may add the second
  // device a moment after the first: ask again a few times.
  Timed list = RunCli({"list"});
  for (int attempt = 0; attempt < 5 && Lines(list.result.out).size() < 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    list = RunCli({"list"});
  }
  ASSERT_EQ(list.result.exitCode, kExitOk) << list.result.out << list.result.err;
  const std::vector<std::string> listed = Lines(list.result.out);
  ASSERT_EQ(listed.size(), 2u) << list.result.out;
  const std::string firstPath = listed[0].substr(0, listed[0].find('\t'));
  EXPECT_NE(firstPath.find("\\\\?\\"), std::string::npos) << "a device interface path";

  const Timed info = RunCli({"info"});
  ASSERT_EQ(info.result.exitCode, kExitOk) << info.result.out << info.result.err;
  const std::vector<std::string> lines = Lines(info.result.out);
  ASSERT_EQ(lines.size(), 2u) << info.result.out;
  EXPECT_NE(lines[1].find(" at " + firstPath + " "), std::string::npos)
      << lines[1] << " is not the first listed, " << firstPath;
}

// Arrival and removal of a controller reach a program under Wine as
// WM_DEVICECHANGE on a window registered for HID interfaces, and discovery
// agrees with each.
TEST_F(WineHid, ArrivalAndRemovalReachTheProgram) {
  const std::string probe =
      Required("KORVEX_WINDOWS_BUILD") + "/tests/windows/korvex-hotplug-probe.exe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
  const std::string out = std::filesystem::temp_directory_path() / "korvex-hotplug-probe.txt";
  std::filesystem::remove(out);
  ChildResult result;
  std::thread program([&] {
    result = RunChild({"sh", "-c", "exec wine \"$0\" 60 >\"$1\" 2>&1", probe, out}, {}, {"LANG=C"});
  });
  // Lines the probe has printed so far; waits up to limit for one to hold.
  auto waitFor = [&](const std::string& wanted, int limitSeconds) {
    for (int i = 0; i < limitSeconds * 10; ++i) {
      std::ifstream in(out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(wanted, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  const bool ready = waitFor("ready controller=0 registered=1", 40);
  bool arrived = false, removed = false;
  if (ready) {
    EmulatedHidraw& node = AddController(*bed, MakeSimulatedController(kProductReportsVersion));
    arrived = waitFor("arrival controller=1", 20);
    node.Unplug();
    removed = waitFor("removal controller=0", 20);
  }
  if (!removed) StopWine();  // the probe would wait out its 60 s
  program.join();
  std::ifstream in(out);
  const std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(ready) << printed;
  EXPECT_TRUE(arrived) << printed;
  EXPECT_TRUE(removed) << printed;
  std::printf("hot-plug under Wine:\n%s", printed.c_str());
}

// One controller as the Win32 backend's enumeration tells it.
struct Told {
  uint16_t product = 0;
  std::string port, serial, path;
  // What tells this unit apart: its place, or its path where no place
  // is told.
  std::string Key() const { return port.empty() ? path : port; }
};

// Our controllers among the HID interfaces enumeration lists, once there
// are count of them: Wine's bus may add a device, or take it away, a
// moment after the uevent.
std::vector<Told> ControllersOnceThereAre(size_t count) {
  const std::string probe =
      Required("KORVEX_WINDOWS_BUILD") + "/tests/windows/korvex-hid-places.exe";
  std::vector<Told> told;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    const ChildResult result = RunChild({"wine", probe}, {}, {"LANG=C"});
    told.clear();
    for (const std::string& line : Lines(result.out)) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
      if (fields.size() != 4 || fields[0].rfind("2dc8:", 0) != 0) continue;
      told.push_back({static_cast<uint16_t>(std::stoul(fields[0].substr(5), nullptr, 16)),
                      fields[1], fields[2], fields[3]});
    }
    if (told.size() == count) break;
  }
  return told;
}

const Told* Find(const std::vector<Told>& told, uint16_t product) {
  for (const Told& t : told) {
    if (t.product == product) return &t;
  }
  return nullptr;
}

// A controller is known by its USB place: two plugged in have two, and
// one pulled out and plugged back where it was has the one it had. Wine's
// HID bus (8.0) has no USB node above its HID nodes and no location
// properties, so there every port is empty and the device path, which the
// station uses then, must do the same job.
TEST_F(WineHid, EachControllerIsKnownByItsPlace) {
  const UsbSite first{"1-1.2", "KXA1"}, second{"1-1.3", "KXB2"};
  AddController(*bed, MakeSimulatedController(kProductReportsVersion), first);
  EmulatedHidraw& pulled =
      AddController(*bed, MakeSimulatedController(kProductNoVersionReport), second);
  const std::vector<Told> before = ControllersOnceThereAre(2);
  const Told* a = Find(before, kProductReportsVersion);
  const Told* b = Find(before, kProductNoVersionReport);
  ASSERT_TRUE(a != nullptr && b != nullptr) << before.size() << " listed";
  const bool placesTold = !a->port.empty() || !b->port.empty();
  if (!placesTold) {
    std::printf("no USB place under this system: the device path stands in for the port\n");
  }
  for (const auto& [told, site] : {std::pair{a, first}, std::pair{b, second}}) {
    SCOPED_TRACE(told->path);
    if (placesTold) {
      EXPECT_FALSE(told->port.empty()) << "one controller has a place, so both";
    }
    EXPECT_TRUE(told->serial.empty() || told->serial == site.serial) << told->serial;
  }
  EXPECT_NE(a->Key(), b->Key());

  bed->Release(pulled);
  const std::vector<Told> alone = ControllersOnceThereAre(1);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].product, kProductReportsVersion);
  EXPECT_EQ(alone[0].port, a->port);
  EXPECT_EQ(alone[0].path, a->path);

  AddController(*bed, MakeSimulatedController(kProductNoVersionReport), second);
  const std::vector<Told> after = ControllersOnceThereAre(2);
  for (const Told* was : {a, b}) {
    const Told* now = Find(after, was->product);
    ASSERT_NE(now, nullptr) << was->path << " not listed again";
    EXPECT_EQ(now->port, was->port);
    EXPECT_EQ(now->Key(), was->Key());
    EXPECT_EQ(now->serial, was->serial);
  }
}

TEST_F(WineHid, InfoShowsTheDeviceVersionInTheTitle) {
  AddController(*bed, MakeSimulatedController(kProductReportsVersion));
  const Timed info = RunCli({"info"});
  ASSERT_EQ(info.result.exitCode, kExitOk) << info.result.out << info.result.err;
  ASSERT_FALSE(Lines(info.result.out).empty());
  EXPECT_EQ(Lines(info.result.out)[0], "Korvex Update v2.16 (Device: v1.9)");
}

// The dialog on Wine's HID bus: the controller's version in the title, and
// pulled out, the button disabled and the plain title back. Needs a
// display (scripts/test-windows.sh runs this under Xvfb).
TEST_F(WineHid, DialogShowsTheControllerAndNoticesItPulledOut) {
  if (Required("DISPLAY").empty()) GTEST_SKIP() << "no display for the dialog";
  EmulatedHidraw& node = AddController(*bed, MakeSimulatedController(kProductReportsVersion));
  const std::filesystem::path ready =
      std::filesystem::temp_directory_path() / ("korvex-dialog-ready-" + std::to_string(getpid()));
  std::filesystem::remove(ready);
  const std::string build = Required("KORVEX_WINDOWS_BUILD");
  auto driver = std::async(std::launch::async, [&] {
    return RunChild({"wine", build + "/tests/windows/korvex-dialog-driver.exe", "device",
                     "Z:" + build + "/src/platform/windows/dialog/korvex-update.exe", "--ready",
                     "Z:" + ready.string()},
                    {}, {"LANG=C"});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline &&
         driver.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
  }
  if (std::filesystem::exists(ready)) node.Unplug();
  const ChildResult result = driver.get();
  std::filesystem::remove(ready);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

TEST_F(WineHid, FlashWritesBothSectionsAndFinishes) {
  auto controller = MakeSimulatedController(kProductReportsVersion);
  AddController(*bed, controller);
  const std::string image = Required("KORVEX_SAMPLE_IMAGE");
  const Timed flash = RunCli({"--yes", "flash", image});
  ASSERT_EQ(flash.result.exitCode, kExitOk) << flash.result.out << flash.result.err;
  EXPECT_NE(flash.result.out.find("Updated successful!"), std::string::npos);

  std::string why;
  EXPECT_TRUE(FlashHoldsImage(*controller, image, true, &why)) << why;
  EXPECT_TRUE(controller->Finished());
}

// flash --all on Windows: a child process per controller, each given its
// device interface path (with its #, & and braces) on a command line.
TEST_F(WineHid, FlashAllUpdatesEveryControllerThroughChildProcesses) {
  auto first = MakeSimulatedController(kProductReportsVersion);
  auto second = MakeSimulatedController(kProductNoVersionReport);
  AddController(*bed, first);
  AddController(*bed, second);
  Timed list = RunCli({"list"});
  for (int attempt = 0; attempt < 5 && Lines(list.result.out).size() < 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    list = RunCli({"list"});
  }
  ASSERT_EQ(Lines(list.result.out).size(), 2u) << list.result.out << list.result.err;

  const std::string image = Required("KORVEX_SAMPLE_IMAGE");
  const Timed flash = RunCli({"--yes", "flash", "--all", image});
  ASSERT_EQ(flash.result.exitCode, kExitOk) << flash.result.out << flash.result.err;
  for (const std::string& line : Lines(list.result.out)) {
    const std::string path = line.substr(0, line.find('\t'));
    EXPECT_NE(flash.result.out.find(path + "  "), std::string::npos) << path << flash.result.out;
  }
  // Section 1 only: the one-number controller keeps section 2 elsewhere.
  for (const auto& controller : {first, second}) {
    std::string why;
    EXPECT_TRUE(FlashHoldsImage(*controller, image, false, &why)) << why;
    EXPECT_TRUE(controller->Finished());
  }
}

// The station on Wine's HID bus, which it rescans every second: a
// controller present at start and one plugged in while it runs are each
// updated once, left plugged in through several rescans without a second
// update, a pulled one empties its port, and one Ctrl-C ends the station
// with 0.
TEST_F(WineHid, StationUpdatesEachControllerPresentOrPluggedInOnce) {
  auto atStart = MakeSimulatedController(kProductReportsVersion);
  auto pluggedIn = MakeSimulatedController(kProductReportsVersion);
  EmulatedHidraw& atStartNode = AddController(*bed, atStart);
  const std::filesystem::path folder = MakeTempDirectory("korvex-wine-station");
  const std::string record = folder / "records.jsonl";
  const std::string out = folder / "out.txt";
  const std::string pidFile = folder / "pid";
  ChildResult result;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    // exec keeps the pid: the signal goes to the station's own process.
    result = RunChild({"sh", "-c",
                       "echo $$ >\"$0\"; exec wine \"$1\" --json --yes --record=\"$2\" station "
                       "\"$3\" >\"$4\"",
                       pidFile, CliExe(), record, Required("KORVEX_SAMPLE_IMAGE"), out},
                      {}, {"LANG=C"});
    ended = true;
  });
  // Whole lines only: the station may be writing the last one.
  const auto linesOf = [](const std::string& path) {
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines = Lines(text.substr(0, text.rfind('\n') + 1));
    if (text.empty()) lines.clear();
    return lines;
  };
  // Gives up early when the station has ended by itself.
  const auto waitUntil = [&ended](int limitSeconds, const std::function<bool()>& holds) {
    for (int i = 0; i < limitSeconds * 10 && !ended; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return holds();
  };
  // The lines of ended attempts (each attempt also has one as it starts).
  const auto endsOf = [&](const std::string& path) {
    std::vector<std::string> ends;
    for (const std::string& line : linesOf(path)) {
      const auto parsed = ParseAttemptRecord(line);
      if (!parsed || parsed->result != AttemptResult::Started) ends.push_back(line);
    }
    return ends;
  };
  const auto recorded = [&](size_t count) {
    return [&, count] { return endsOf(record).size() >= count; };
  };
  // Port events of the --json output, as (port, state).
  const auto portStates = [&] {
    std::vector<std::pair<std::string, std::string>> states;
    for (const std::string& line : linesOf(out)) {
      auto event = ParseFlatJson(line);
      if (event["event"] == "port") states.emplace_back(event["port"], event["state"]);
    }
    return states;
  };

  std::string failed;
  std::string firstPort;
  if (!waitUntil(120, recorded(1))) {
    failed = "no record for the controller present at start";
  } else {
    AddController(*bed, pluggedIn);
    if (!waitUntil(60, recorded(2))) failed = "no record for the controller plugged in";
  }
  if (failed.empty()) {
    const auto first = ParseAttemptRecord(endsOf(record)[0]);
    if (first) firstPort = first->port;
    atStartNode.Unplug();
    const auto emptied = [&] {
      for (const auto& [port, state] : portStates()) {
        if (port == firstPort && state == "empty") return true;
      }
      return false;
    };
    if (!waitUntil(20, emptied)) failed = "the port of the pulled controller never emptied";
    // The controller left in stays through a few more rescans.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  }
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  if (pid > 0) kill(pid, SIGINT);
  for (int i = 0; i < 300 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    failed += "; the station did not end after Ctrl-C";
    StopWine();
  }
  program.join();
  std::ifstream in(out);
  const std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(failed, "") << printed << result.err;
  EXPECT_EQ(result.exitCode, kExitOk) << printed << result.err;

  std::ifstream recordFile(record);
  const std::string records{std::istreambuf_iterator<char>(recordFile),
                            std::istreambuf_iterator<char>()};
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), '\n') << "a last line cut short";
  std::map<std::string, int> attempts;
  std::map<std::string, int> starts;
  for (const std::string& line : Lines(records)) {
    const auto parsed = ParseAttemptRecord(line);
    ASSERT_TRUE(parsed.has_value()) << "not a whole record: " << line;
    if (parsed->result == AttemptResult::Started) {
      ++starts[parsed->port];
      continue;
    }
    EXPECT_EQ(parsed->result, AttemptResult::Success) << line;
    EXPECT_NE(parsed->port.find("\\\\?\\"), std::string::npos) << "a device path: " << line;
    ++attempts[parsed->port];
  }
  EXPECT_EQ(attempts.size(), 2u) << records;
  EXPECT_EQ(starts, attempts) << "each attempt's start and end";
  for (const auto& [port, count] : attempts) EXPECT_EQ(count, 1) << port << " updated twice";
  // Each update started once, as the port events show too (each phase
  // of an update is an event of its own).
  std::map<std::string, std::string> last;
  std::map<std::string, int> started;
  for (const auto& [port, state] : portStates()) {
    started[port] += state == "updating" && last[port] != "updating";
    last[port] = state;
  }
  EXPECT_EQ(started.size(), 2u) << printed;
  for (const auto& [port, count] : started) EXPECT_EQ(count, 1) << port << "\n" << printed;
  for (const auto& controller : {atStart, pluggedIn}) {
    std::string why;
    EXPECT_TRUE(FlashHoldsImage(*controller, Required("KORVEX_SAMPLE_IMAGE"), true, &why)) << why;
    EXPECT_TRUE(controller->Finished());
  }
  std::filesystem::remove_all(folder);
}

TEST_F(WineHid, FlashEndsPromptlyWhenTheControllerIsPulledOut) {
  auto controller = MakeSimulatedController(kProductReportsVersion);
  controller->UnplugAfterRequest(300);
  AddController(*bed, controller);
  const Timed flash = RunCli({"--yes", "flash", Required("KORVEX_SAMPLE_IMAGE")});
  EXPECT_EQ(flash.result.exitCode, kExitUpdateFailed) << flash.result.out << flash.result.err;
  EXPECT_NE(flash.result.out.find("Updated failed!"), std::string::npos);
  EXPECT_FALSE(controller->Finished());
  // Against a hang, not a speed check: the reads of a removed device fail
  // at once instead of waiting out their time-outs.
  EXPECT_LT(flash.elapsed, std::chrono::seconds(60));
}

// Pulled out mid-update, and another controller plugged in at once into the
// same port (the same hidraw node behind Wine's device): the update ends
// there as failed, and the newcomer hears nothing of it.
TEST_F(WineHid, FlashEndsWhenItsControllerIsSwappedAndLeavesTheNewOneAlone) {
  auto pulled = MakeSimulatedController(kProductReportsVersion);
  pulled->UnplugAfterRequest(60);
  EmulatedHidraw& node = AddController(*bed, pulled, {"1-1", "P1"});
  auto successor = MakeSimulatedController(kProductNoVersionReport);
  std::thread swap([&] {
    if (node.WaitForUnplug(120000)) AddController(*bed, successor, {"1-1", "N1", 0});
  });
  const Timed flash = RunCli({"--yes", "flash", Required("KORVEX_SAMPLE_IMAGE")});
  swap.join();
  const std::string said = flash.result.out + flash.result.err;
  EXPECT_EQ(flash.result.exitCode, kExitUpdateFailed) << said;
  EXPECT_NE(flash.result.out.find("Updated failed!"), std::string::npos) << said;
  EXPECT_NE(said.find("The controller was unplugged."), std::string::npos) << said;
  for (const ControllerRequest& q : successor->Requests()) {
    EXPECT_TRUE(q.command == CMD_GET_VERSION || q.command == kRequeryCommand)
        << "the newcomer was sent command 0x" << std::hex << q.command;
  }
}

TEST_F(WineHid, AControllerThatNeverAnswersIsGivenUpOn) {
  bed->Add(0x2DC8, kProductReportsVersion);  // takes every report, answers none
  const Timed info = RunCli({"info"});
  EXPECT_EQ(info.result.exitCode, kExitOk) << info.result.out << info.result.err;
  ASSERT_FALSE(Lines(info.result.out).empty());
  EXPECT_EQ(Lines(info.result.out)[0], "Korvex Update v2.16");
  EXPECT_NE(info.result.err.find("did not report its firmware version"), std::string::npos);
  const Timed flash = RunCli({"--yes", "flash", Required("KORVEX_SAMPLE_IMAGE")});
  EXPECT_NE(flash.result.exitCode, kExitOk) << flash.result.out << flash.result.err;
  EXPECT_EQ(flash.result.out.find("Updated successful!"), std::string::npos);
  EXPECT_LT(info.elapsed + flash.elapsed, std::chrono::seconds(60));
}

// The same files the Linux front end refuses; the emulated controller is
// the one inside the program, so "nothing written" shows as no progress.
TEST_F(WineHid, BrokenImagesAreRefusedByInspectAndFlash) {
  const std::string folder = MakeTempDirectory("korvex-wine-images");
  int index = 0;
  for (const BrokenImage& broken : BrokenImages()) {
    if (broken.thirdSectionLayout) continue;  // the emulated controller takes two sections
    SCOPED_TRACE(broken.name);
    const std::string path = folder + "/broken" + std::to_string(index++) + ".dat";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(broken.bytes.data()),
               static_cast<std::streamsize>(broken.bytes.size()));
    const Timed inspect = RunCli({"inspect", path});
    EXPECT_EQ(inspect.result.exitCode, kExitImageRefused) << inspect.result.out;
    EXPECT_NE(inspect.result.out.find("accepted: no"), std::string::npos) << inspect.result.out;
    const Timed flash = RunCli({"--simulate", "--yes", "flash", path});
    const std::string said = flash.result.out + flash.result.err;
    EXPECT_EQ(flash.result.exitCode, kExitImageRefused) << said;
    EXPECT_NE(said.find("文件不匹配"), std::string::npos) << said;
    EXPECT_NE(said.find(broken.reason), std::string::npos) << said;
    EXPECT_NE(said.find("Nothing was written"), std::string::npos) << said;
    EXPECT_EQ(said.find("progress"), std::string::npos) << said;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
