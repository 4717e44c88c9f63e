// The station's logic with updates scripted by the test: which controller
// is updated when, what each attempt is recorded as, and what the view
// sees. No processes, no devices.
#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/end_messages.h"
#include "app/texts.h"
#include "device/device_state.h"
#include "station/controller_files.h"
#include "station/station_child.h"
#include "station/station_image.h"
#include "station/station_tile_texts.h"
#include "station/station_window_texts.h"
#include "station/utc_time.h"
#include "update/exit_codes.h"

namespace {

using namespace std::chrono_literals;

// Starts nothing: it notes what the station asks for, in order, and the test plays the child
// itself through UnitOutput and UnitEnded.
class ScriptedRunner : public UnitRunner {
 public:
  bool Start(const StationPort& port, std::string* why) override {
    // A refused start is not noted, so started lists only the updates that the station may take as
    // running.
    if (refuse) {
      *why = "cannot start";
      return false;
    }
    started.push_back(port.port);
    return true;
  }
  void AskToEnd(const std::string& port) override { asked.push_back(port); }
  void ForceEnd(const std::string& port) override { forced.push_back(port); }

  bool refuse = false;
  std::vector<std::string> started, asked, forced;
};

class MemorySink : public RecordSink {
 public:
  bool Append(const AttemptRecord& record, std::string* error) override {
    if (full) {
      *error = "No space left on device";
      return false;
    }
    (record.result == AttemptResult::Started ? starts : records).push_back(record);
    return true;
  }
  bool full = false;
  std::vector<AttemptRecord> starts;   // the lines written as attempts start
  std::vector<AttemptRecord> records;  // as they end
};

class RecordingView : public StationView {
 public:
  void PortChanged(const StationPort& port) override {
    states.push_back(port.port + ":" + PortStateText(port));
  }
  void TotalsChanged(const StationTotals&) override {}
  void Line(const StationPort*, const std::string& text) override { lines.push_back(text); }
  void Recorded(const AttemptRecord&) override {}
  std::vector<std::string> states, lines;
};

HidDeviceInfo Controller(const std::string& port, const std::string& node) {
  return HidDeviceInfo(node, kVendorId, kProductReportsVersion, port, "S-" + node);
}

// One plugging in of a controller: its serial and the system's name for
// this device node, new at every plug.
HidDeviceInfo Plugged(const std::string& port, const std::string& node, const std::string& serial,
                      const std::string& instance) {
  HidDeviceInfo info(node, kVendorId, kProductReportsVersion, port, serial);
  info.instance = instance;
  return info;
}

constexpr const char* kConfirm = R"({"event":"confirm","text":"firmware V1.6","answer":"ok"})";

struct Bench {
  explicit Bench(size_t parallel = 16) {
    setup.maxParallel = parallel;
    setup.stallAfter = 60s;
    setup.endGrace = 3s;
    setup.confirmed = {"firmware V1.6"};
    station = std::make_unique<Station>(setup, runner, sink, view);
  }
  void See(std::vector<HidDeviceInfo> devices) { station->Seen(devices, wall, steady); }
  // The child's own account of a whole update.
  void Update(const std::string& port, int written, int code = kExitOk) {
    station->UnitOutput(port, R"j({"event":"title","text":"Korvex Update v2.16 (Device: v1.9)"})j",
                        steady);
    station->UnitOutput(port, kConfirm, steady);
    station->UnitOutput(port, R"({"event":"progress","percent":40})", steady);
    station->UnitOutput(port,
                        std::string(R"({"event":"result","exit":")") +
                            (code == kExitOk ? "success" : "write-failed") + R"(","code":)" +
                            std::to_string(code) + R"(,"log":"","compared":20,"written":)" +
                            std::to_string(written) + R"(,"confirmed":"firmware V1.6"})",
                        steady);
    station->UnitEnded(port, code, {}, wall, steady);
  }
  const StationPort& Port(const std::string& key) const {
    for (const StationPort& port : station->Ports()) {
      if (port.port == key) return port;
    }
    throw std::runtime_error("no port " + key);
  }
  StationSetup setup;
  ScriptedRunner runner;
  MemorySink sink;
  RecordingView view;
  std::unique_ptr<Station> station;
  Station::SystemTime wall = std::chrono::system_clock::now();
  Station::SteadyTime steady = std::chrono::steady_clock::now();
};

TEST(Station, UpdatesAControllerOnceUntilItIsPulledOut) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  ASSERT_EQ(bench.runner.started, std::vector<std::string>{"1-1"});
  bench.Update("1-1", 20);
  // Still plugged in: looked at again and again, never started again.
  for (int i = 0; i < 3; ++i) bench.See({Controller("1-1", "/dev/hidraw0")});
  EXPECT_EQ(bench.runner.started.size(), 1u);
  // Ended is kept for as long as the controller is seen, and that is what stops a second start.
  EXPECT_EQ(bench.station->Ports()[0].state, StationPort::State::Ended);
  // Pulled out, plugged in again: a new unit.
  bench.See({});
  EXPECT_EQ(bench.station->Ports()[0].state, StationPort::State::Empty);
  bench.See({Controller("1-1", "/dev/hidraw0")});
  EXPECT_EQ(bench.runner.started.size(), 2u);

  // The second update has started but not ended, so there is one record for two starts.
  ASSERT_EQ(bench.sink.records.size(), 1u);
  const AttemptRecord& a = bench.sink.records[0];
  EXPECT_EQ(a.result, AttemptResult::Success);
  EXPECT_EQ(a.port, "1-1");
  EXPECT_EQ(a.serial, "S-/dev/hidraw0");
  EXPECT_EQ(a.versionBefore, "v1.9");
  EXPECT_EQ(a.versionAfter, "V1.6");
  EXPECT_EQ(a.blocksCompared, 20);
  EXPECT_EQ(a.blocksWritten, 20);
}

// Pulled and plugged between two looks: another device node at the port.
TEST(Station, AnotherNodeAtAnEndedPortIsANewUnit) {
  // The port is never seen empty here; the new node, and the serial made from it, are the only
  // signs of a change.
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  bench.Update("1-1", 20);
  bench.See({Controller("1-1", "/dev/hidraw3")});
  EXPECT_EQ(bench.runner.started.size(), 2u);
}

// Linux gives a controller swapped in quickly the node its forerunner had:
// the serial, or the system's name for this plugging in, tells them apart.
TEST(Station, AControllerSwappedIntoTheSameNodeIsANewUnit) {
  struct Case {
    const char* name;
    HidDeviceInfo next;
  } cases[] = {
      {"another serial", Plugged("1-1", "/dev/hidraw0", "B", "0003:2DC8:3025.0002")},
      {"another serial, no node name", Plugged("1-1", "/dev/hidraw0", "B", "")},
      {"the same one plugged again", Plugged("1-1", "/dev/hidraw0", "A", "0003:2DC8:3025.0002")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HidDeviceInfo first =
        Plugged("1-1", "/dev/hidraw0", "A", c.next.instance.empty() ? "" : "0003:2DC8:3025.0001");
    // Swapped after its result, and while its update runs.
    for (const bool whileUpdating : {false, true}) {
      Bench bench;
      bench.See({first});
      if (whileUpdating) bench.See({c.next});
      bench.Update("1-1", 20);
      bench.See({c.next});
      ASSERT_EQ(bench.runner.started.size(), 2u) << "whileUpdating " << whileUpdating;
      EXPECT_EQ(bench.Port("1-1").state, StationPort::State::Updating);
      EXPECT_EQ(bench.Port("1-1").serial, c.next.serial);
      EXPECT_NE(TileTextsOf(bench.Port("1-1"), "").word, "SUCCESS");
      bench.Update("1-1", 20);
      ASSERT_EQ(bench.sink.records.size(), 2u);
      EXPECT_EQ(bench.sink.records[0].serial, "A");
      EXPECT_EQ(bench.sink.records[1].serial, c.next.serial);
      // Left in: never again.
      bench.See({c.next});
      EXPECT_EQ(bench.runner.started.size(), 2u);
    }
  }
  // Swapped while it waits for a free slot: the one updated is the one there.
  Bench bench(1);
  bench.See({Plugged("1-2", "/dev/hidraw1", "X", "n1")});
  bench.See({Plugged("1-2", "/dev/hidraw1", "X", "n1"), Plugged("1-1", "/dev/hidraw0", "A", "n2")});
  bench.See({Plugged("1-2", "/dev/hidraw1", "X", "n1"), Plugged("1-1", "/dev/hidraw0", "B", "n3")});
  bench.Update("1-2", 20);
  EXPECT_EQ(bench.runner.started, (std::vector<std::string>{"1-2", "1-1"}));
  EXPECT_EQ(bench.Port("1-1").serial, "B");
}

// Two controllers that say they are the same one cannot be told apart in
// the records: neither is written.
TEST(Station, TwoControllersWithOneSerialAreBothRefused) {
  Bench bench;
  bench.See({Plugged("1-1", "/dev/hidraw0", "KX7", "n1"),
             Plugged("1-2", "/dev/hidraw1", "KX7", "n2"), Plugged("1-3", "/dev/hidraw2", "", "n3"),
             Plugged("1-4", "/dev/hidraw3", "", "n4")});
  // Controllers without a serial are told apart by their ports.
  EXPECT_EQ(bench.runner.started, (std::vector<std::string>{"1-3", "1-4"}));
  ASSERT_EQ(bench.sink.records.size(), 2u);
  for (const AttemptRecord& record : bench.sink.records) {
    EXPECT_EQ(record.result, AttemptResult::Refused);
    EXPECT_EQ(record.serial, "KX7");
    EXPECT_NE(record.failure.find("duplicate identity"), std::string::npos) << record.failure;
    EXPECT_EQ(record.blocksWritten, 0);
  }
  EXPECT_NE(bench.sink.records[0].failure.find("1-2"), std::string::npos);
  EXPECT_NE(bench.sink.records[1].failure.find("1-1"), std::string::npos);
  // Still both there: not retried.
  bench.See({Plugged("1-1", "/dev/hidraw0", "KX7", "n1"),
             Plugged("1-2", "/dev/hidraw1", "KX7", "n2"), Plugged("1-3", "/dev/hidraw2", "", "n3"),
             Plugged("1-4", "/dev/hidraw3", "", "n4")});
  EXPECT_EQ(bench.sink.records.size(), 2u);
  // One at a time they are two units; a twin of one under way is refused.
  bench.See({});
  bench.See({Plugged("1-1", "/dev/hidraw0", "KX7", "n5")});
  ASSERT_EQ(bench.runner.started.size(), 3u);
  bench.See(
      {Plugged("1-1", "/dev/hidraw0", "KX7", "n5"), Plugged("1-2", "/dev/hidraw1", "KX7", "n6")});
  EXPECT_EQ(bench.runner.started.size(), 3u);
  ASSERT_EQ(bench.sink.records.size(), 3u);
  EXPECT_EQ(bench.sink.records[2].port, "1-2");
  EXPECT_EQ(bench.sink.records[2].result, AttemptResult::Refused);
  // Moved from a port whose update has not yet seen it go: no twin.
  bench.See({});
  bench.Update("1-1", 20);
  bench.See({Plugged("1-1", "/dev/hidraw0", "KX7", "n7")});
  ASSERT_EQ(bench.runner.started.size(), 4u);
  bench.See({Plugged("1-2", "/dev/hidraw1", "KX7", "n8")});
  EXPECT_EQ(bench.runner.started.size(), 5u);
  EXPECT_EQ(bench.sink.records.size(), 4u);
}

// Another controller plugged or pulled makes a child look for its own again,
// which shows the plain title for a moment.
TEST(Station, VersionBeforeSurvivesAPlainTitleLater) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  for (const char* title :
       {"Korvex Update v2.16", "Korvex Update v2.16 (Device: v1.8)", "Korvex Update v2.16"}) {
    bench.station->UnitOutput("1-1", std::string(R"({"event":"title","text":")") + title + "\"}",
                              bench.steady);
  }
  bench.station->UnitEnded("1-1", kExitUpdateFailed, {}, bench.wall, bench.steady);
  // The next attempt at the port starts without a version.
  bench.See({});
  bench.See({Controller("1-1", "/dev/hidraw0")});
  bench.station->UnitEnded("1-1", kExitUpdateFailed, {}, bench.wall, bench.steady);
  ASSERT_EQ(bench.sink.records.size(), 2u);
  EXPECT_EQ(bench.sink.records[0].versionBefore, "v1.8");
  EXPECT_EQ(bench.sink.records[1].versionBefore, "");
}

// After a finished update the child finds its controller again and shows
// the new version: that is the version after, not the one before.
TEST(Station, VersionBeforeIsReadBeforeTheConfirmation) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  for (const char* line :
       {R"j({"event":"title","text":"Korvex Update v2.16 (Device: v1.9)"})j", kConfirm,
        R"j({"event":"title","text":"Korvex Update v2.16 (Device: v1.6)"})j"}) {
    bench.station->UnitOutput("1-1", line, bench.steady);
  }
  bench.station->UnitEnded("1-1", kExitUpdateFailed, {}, bench.wall, bench.steady);
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].versionBefore, "v1.9");
}

// Each attempt is on the disk from its start: a station killed by any
// means leaves the attempts it had under way as started and not ended.
TEST(Station, AnAttemptIsRecordedAsItStartsAndAgainAsItEnds) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  ASSERT_EQ(bench.runner.started, std::vector<std::string>{"1-1"});
  ASSERT_EQ(bench.sink.starts.size(), 1u);
  EXPECT_TRUE(bench.sink.records.empty());
  const AttemptRecord started = bench.sink.starts[0];
  EXPECT_EQ(started.end, "");
  EXPECT_EQ(started.serial, "S-/dev/hidraw0");
  bench.Update("1-1", 20);
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Success);
  EXPECT_EQ(bench.sink.records[0].start, started.start) << "the two lines of one attempt pair up";
  EXPECT_EQ(bench.sink.records[0].port, started.port);

  // No line, no update: a controller is not written unrecorded.
  bench.sink.full = true;
  bench.See({Controller("1-1", "/dev/hidraw0"), Controller("1-2", "/dev/hidraw1")});
  EXPECT_EQ(bench.runner.started, std::vector<std::string>{"1-1"});
  EXPECT_EQ(bench.station->Halted(), "No space left on device");
}

TEST(Station, ResultsAsRecorded) {
  struct Case {
    const char* name;
    int code;
    int written;
    std::vector<std::string> lines;
    AttemptResult result;
    const char* failure;  // a part of it
  } cases[] = {
      {"current", kExitOk, 0, {}, AttemptResult::AlreadyCurrent, ""},
      {"failed",
       kExitUpdateFailed,
       3,
       {R"({"event":"message","text":"Updated failed!"})"},
       AttemptResult::Failed,
       "Updated failed! at 40%"},
      {"refused",
       kExitImageRefused,
       0,
       {R"({"event":"note","text":"Refused: the image is not the one that was confirmed"})"},
       AttemptResult::Refused,
       "not the one that was confirmed"},
      {"gone", kExitNoController, 0, {}, AttemptResult::Failed, "controller not found"},
      // The advice that follows is for the bench, not the reason.
      {"unfinished",
       kExitUpdateFailed,
       3,
       {R"({"event":"message","text":")" +
            QuietEndMessage(UpdateExit::Unfinished, FirmwareHeaders{}) + "\"}",
        R"({"event":"message","text":")" + AfterFailureMessage(UpdateExit::Unfinished, true) +
            "\"}"},
       AttemptResult::Failed,
       "Update not finished: the connection to the controller was lost before the last step "
       "at 40%"},
      {"unconfirmed",
       kExitUpdateFailed,
       3,
       {R"({"event":"message","text":")" + UnconfirmedEndMessage() + "\"}",
        R"({"event":"message","text":")" + AfterFailureMessage(UpdateExit::Unfinished, true) +
            "\"}"},
       AttemptResult::Failed,
       "Update not finished: the controller did not confirm the last step at 40%"},
      // A child that says it succeeded and then fails is a failure, never
      // named by the success text.
      {"success text, then a failing exit",
       kExitUpdateFailed,
       3,
       {R"({"event":"message","text":"Updated successful!"})"},
       AttemptResult::Failed,
       "failed at 40%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.See({Controller("1-1", "/dev/hidraw0")});
    for (const std::string& line : c.lines) bench.station->UnitOutput("1-1", line, bench.steady);
    bench.Update("1-1", c.written, c.code);
    ASSERT_EQ(bench.sink.records.size(), 1u);
    EXPECT_EQ(bench.sink.records[0].result, c.result);
    EXPECT_NE(bench.sink.records[0].failure.find(c.failure), std::string::npos)
        << bench.sink.records[0].failure;
    EXPECT_EQ(bench.sink.records[0].versionAfter.empty(), c.code != kExitOk);
  }
}

// An exit status of 0 says nothing by itself: only the update's own result,
// with the confirmed version and the blocks it compared and wrote, does.
TEST(Station, AnExitOfZeroWithoutTheUpdatesResultFails) {
  const std::string whole = R"({"event":"result","exit":"success","code":0,"log":"","compared":20,)"
                            R"("written":20,"confirmed":"firmware V1.6"})";
  const auto without = [&whole](const std::string& field) {
    std::string line = whole;
    const size_t at = line.find("\"" + field + "\"");
    const size_t end = line.find_first_of(",}", line.find(':', at));
    line.erase(at - 1, end - at + 1);
    return line;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", {}},
      {"garbage", {"\x1b[2Jhello", "{\"event\":", "null"}},
      {"only the success text",
       {kConfirm,
        R"({"event":"message","caption":"Korvex Update v2.16","text":"Updated successful!"})"}},
      {"no confirmation", {whole}},
      {"another confirmation",
       {R"({"event":"confirm","text":"firmware V9.9","answer":"ok"})", whole}},
      {"a version the station did not confirm",
       {R"({"event":"confirm","text":"firmware V9.9","answer":"ok"})",
        R"({"event":"result","exit":"success","code":0,"log":"","compared":20,)"
        R"("written":20,"confirmed":"firmware V9.9"})"}},
      {"cancelled", {R"({"event":"confirm","text":"firmware V1.6","answer":"cancel"})", whole}},
      {"not a success",
       {kConfirm, R"({"event":"result","exit":"cancelled","code":0,"log":"",)"
                  R"("compared":0,"written":0,"confirmed":"firmware V1.6"})"}},
      {"no version", {kConfirm, without("confirmed")}},
      {"no blocks compared", {kConfirm, without("compared")}},
      {"no blocks written", {kConfirm, without("written")}},
      {"no block at all",
       {kConfirm, R"({"event":"result","exit":"success","code":0,"log":"","compared":0,)"
                  R"("written":0,"confirmed":"firmware V1.6"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.See({Controller("1-1", "/dev/hidraw0")});
    for (const std::string& line : c.lines) bench.station->UnitOutput("1-1", line, bench.steady);
    bench.station->UnitEnded("1-1", kExitOk, {}, bench.wall, bench.steady);
    ASSERT_EQ(bench.sink.records.size(), 1u);
    EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Failed);
    EXPECT_NE(bench.sink.records[0].failure.find("no result from the update"), std::string::npos)
        << bench.sink.records[0].failure;
    EXPECT_EQ(bench.sink.records[0].versionAfter, "");
    EXPECT_EQ(bench.station->Totals().failed, 1);
  }
  // The whole account is a success.
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  for (const std::string& line : {std::string(kConfirm), whole})
    bench.station->UnitOutput("1-1", line, bench.steady);
  bench.station->UnitEnded("1-1", kExitOk, {}, bench.wall, bench.steady);
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Success);
  EXPECT_EQ(bench.sink.records[0].versionAfter, "V1.6");
}

// The wall clock may step (NTP at boot, a hand-set clock) in the middle of
// a run; times of day follow it, durations do not.
TEST(Station, DurationsAndRatesIgnoreAStepOfTheWallClock) {
  for (const auto step : {-48h, 48h}) {
    Bench bench;
    bench.See({Controller("1-1", "/dev/hidraw0")});
    const auto start = bench.wall;
    bench.wall += step;
    bench.steady += 40s;
    bench.Update("1-1", 20);
    ASSERT_EQ(bench.sink.records.size(), 1u);
    EXPECT_DOUBLE_EQ(bench.sink.records[0].seconds, 40.0);
    EXPECT_EQ(bench.sink.records[0].start, IsoUtc(start));
    EXPECT_EQ(bench.sink.records[0].end, IsoUtc(start + step));
    EXPECT_DOUBLE_EQ(bench.station->Totals().perHour, 90.0);  // one in 40 s
  }
}

// A rate from two updates in two seconds says nothing ("3600 per hour"):
// it counts once a minute has passed since the first start, or ten
// results are in.
TEST(Station, TheRateCountsOnceItMeansSomething) {
  struct Case {
    int results;
    std::chrono::seconds apart;
    bool meaningful;
  };
  for (const Case& c : {Case{2, 1s, false}, Case{1, 40s, false}, Case{1, 60s, true},
                        Case{9, 1s, false}, Case{10, 1s, true}}) {
    Bench bench;
    std::vector<HidDeviceInfo> controllers;
    for (int i = 0; i < c.results; ++i) {
      controllers.push_back(
          Controller("1-" + std::to_string(i), "/dev/hidraw" + std::to_string(i)));
    }
    bench.See(controllers);
    for (int i = 0; i < c.results; ++i) {
      bench.steady += c.apart;
      bench.Update("1-" + std::to_string(i), 20);
    }
    EXPECT_EQ(bench.station->Totals().perHourMeaningful, c.meaningful)
        << c.results << " results " << c.apart.count() << " s apart";
  }
}

// Killed, stalled or stopped part way: the blocks it had compared and
// written are known as they were told, not only from a result it never
// gave.
TEST(Station, BlocksCountedAsTheUpdateGoesOn) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  bench.station->UnitOutput("1-1", kConfirm, bench.steady);
  for (const char* line :
       {R"({"event":"counts","compared":1,"written":0})", R"({"event":"progress","percent":5})",
        R"({"event":"counts","compared":9,"written":8})", R"({"event":"progress","percent":40})"}) {
    bench.station->UnitOutput("1-1", line, bench.steady);
  }
  EXPECT_TRUE(bench.view.lines.empty()) << "counts are no lines to show";
  bench.station->UnitEnded("1-1", -1, "ended by signal 9", bench.wall, bench.steady);
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Failed);
  EXPECT_EQ(bench.sink.records[0].blocksCompared, 9);
  EXPECT_EQ(bench.sink.records[0].blocksWritten, 8);
  EXPECT_NE(bench.sink.records[0].failure.find("at 40%"), std::string::npos);
}

TEST(Station, AtMostMaxParallelAtOnceTheRestInArrivalOrder) {
  Bench bench(2);
  // 1-3 arrives before 1-1, so that arrival order and the order of port names differ.
  bench.See({Controller("1-3", "/dev/hidraw2")});
  bench.See({Controller("1-3", "/dev/hidraw2"), Controller("1-1", "/dev/hidraw0")});
  bench.See({Controller("1-3", "/dev/hidraw2"), Controller("1-1", "/dev/hidraw0"),
             Controller("1-2", "/dev/hidraw1"), Controller("1-4", "/dev/hidraw4")});
  EXPECT_EQ(bench.runner.started, (std::vector<std::string>{"1-3", "1-1"}));
  // The end of 1-1 frees a place, and 1-2 starts within that same call, without another look at
  // the devices.
  bench.Update("1-1", 20);
  // 1-2 and 1-4 came together, in the system's order.
  EXPECT_EQ(bench.runner.started, (std::vector<std::string>{"1-3", "1-1", "1-2"}));
  // A controller pulled out while it waits is forgotten.
  bench.See({Controller("1-3", "/dev/hidraw2"), Controller("1-1", "/dev/hidraw0"),
             Controller("1-2", "/dev/hidraw1")});
  // This leaves 1-2 running and one place free. 1-4 is gone from the queue, and 1-3 and 1-1 have
  // ended but are still plugged in, so nothing starts.
  bench.Update("1-3", 20);
  EXPECT_EQ(bench.runner.started.size(), 3u);
  EXPECT_EQ(bench.sink.records.size(), 2u);
}

// The first interrupt lets running updates finish and starts no more; the second asks them to end,
// and once endGrace has passed Tick forces them. Finished turns true when the last one has ended.
TEST(Station, FirstInterruptDrainsSecondStops) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0"), Controller("1-2", "/dev/hidraw1")});
  bench.station->Interrupt(bench.steady);
  EXPECT_FALSE(bench.station->Finished());
  bench.See({Controller("1-1", "/dev/hidraw0"), Controller("1-2", "/dev/hidraw1"),
             Controller("1-3", "/dev/hidraw2")});
  EXPECT_EQ(bench.runner.started.size(), 2u) << "nothing new after the first Ctrl-C";
  EXPECT_TRUE(bench.runner.asked.empty());

  bench.station->Interrupt(bench.steady);
  EXPECT_EQ(bench.runner.asked, (std::vector<std::string>{"1-1", "1-2"}));
  // With a grace of 3 s, 2 s after the request is too early to force and 4 s is late enough.
  bench.station->Tick(bench.steady + 2s);
  EXPECT_TRUE(bench.runner.forced.empty());
  bench.station->Tick(bench.steady + 4s);
  EXPECT_EQ(bench.runner.forced, (std::vector<std::string>{"1-1", "1-2"}));
  // One finished before it could be stopped, the other was stopped.
  bench.Update("1-1", 20);
  // 1-1 was asked and forced too, but its exit code was kExitOk, so it stays a Success. 1-2 ended
  // by a signal after the interrupt and is Stopped, not Failed.
  bench.station->UnitEnded("1-2", -1, "ended by signal 9", bench.wall, bench.steady);
  EXPECT_TRUE(bench.station->Finished());
  ASSERT_EQ(bench.sink.records.size(), 2u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Success);
  EXPECT_EQ(bench.sink.records[1].result, AttemptResult::Stopped);
}

// The stall is measured from the last output, not from the start. Progress at 30 s makes 80 s only
// 50 s of silence, while 91 s makes 61 s, over the limit of 60 s. The request at 91 s is followed
// by force at 95 s, past the 3 s grace.
TEST(Station, AStalledUpdateIsEndedAndFails) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  bench.station->UnitOutput("1-1", R"({"event":"progress","percent":10})", bench.steady + 30s);
  bench.station->Tick(bench.steady + 80s);
  EXPECT_TRUE(bench.runner.asked.empty()) << "it showed life 50 s ago";
  bench.station->Tick(bench.steady + 91s);
  EXPECT_EQ(bench.runner.asked, std::vector<std::string>{"1-1"});
  bench.station->Tick(bench.steady + 95s);
  EXPECT_EQ(bench.runner.forced, std::vector<std::string>{"1-1"});
  // The same end as that of 1-2 after two interrupts, but here the station gave up on the update
  // itself, so the result is Failed.
  bench.station->UnitEnded("1-1", -1, "ended by signal 9", bench.wall, bench.steady);
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Failed);
  EXPECT_NE(bench.sink.records[0].failure.find("no sign of progress for 60 s"), std::string::npos);
}

// A full disk: what was written stays, nothing new starts, the screen says why.
TEST(Station, RecordsThatCannotBeWrittenHaltTheStation) {
  Bench bench;
  bench.See({Controller("1-1", "/dev/hidraw0"), Controller("1-2", "/dev/hidraw1")});
  bench.sink.full = true;
  bench.Update("1-1", 20);
  EXPECT_EQ(bench.station->Halted(), "No space left on device");
  EXPECT_EQ(bench.station->Totals().unrecorded, 1) << "the end of 1-1 is lost";
  ASSERT_FALSE(bench.view.lines.empty());
  EXPECT_NE(bench.view.lines.back().find("No space left on device"), std::string::npos);
  bench.See({Controller("1-2", "/dev/hidraw1"), Controller("1-3", "/dev/hidraw2")});
  EXPECT_EQ(bench.runner.started.size(), 2u);
  bench.Update("1-2", 20);
  EXPECT_EQ(bench.station->Totals().unrecorded, 2);
  EXPECT_EQ(StationTotalsText(bench.station->Totals()),
            "Succeeded 2   Failed 0   Already current 0   Not recorded 2");
}

TEST(Station, AnUpdateThatCannotStartIsAFailedAttempt) {
  Bench bench;
  bench.runner.refuse = true;
  bench.See({Controller("1-1", "/dev/hidraw0")});
  // The record is there right after the look: no child ran, so no UnitEnded will come to write it.
  ASSERT_EQ(bench.sink.records.size(), 1u);
  EXPECT_EQ(bench.sink.records[0].result, AttemptResult::Failed);
  EXPECT_NE(bench.sink.records[0].failure.find("cannot start"), std::string::npos);
  bench.See({Controller("1-1", "/dev/hidraw0")});
  EXPECT_EQ(bench.sink.records.size(), 1u) << "not retried while it stays plugged in";
}

// Foreign devices are passed over; a device without a port is known by its path.
TEST(Station, OnlySupportedControllersAreTaken) {
  Bench bench;
  bench.See({HidDeviceInfo("/dev/hidraw7", 0x046d, 0xc52b, "1-7"),
             HidDeviceInfo("/dev/hidraw8", kVendorId, kProductReportsVersion)});
  EXPECT_EQ(bench.runner.started, std::vector<std::string>{"/dev/hidraw8"});
}

// flash --all: the controllers found at the start, each with the version
// it is to get or why it gets none, all at once; the run ends once every
// one has its result, and no controller plugged in later is taken.
TEST(StationBatch, EndsOnceEveryControllerHasItsResult) {
  Bench bench;
  bench.station->TakeBatch({{"/dev/hidraw0", "firmware V1.6", ""},
                            {"/dev/hidraw1", "", "refused: it could not be opened"},
                            {"/dev/hidraw2", "firmware V1.6", ""}},
                           bench.wall, bench.steady);
  EXPECT_EQ(bench.runner.started, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2"}));
  const StationPort& refused = bench.Port("/dev/hidraw1");
  EXPECT_EQ(refused.state, StationPort::State::Ended);
  EXPECT_FALSE(refused.lastEnd.started);
  EXPECT_EQ(refused.lastEnd.why, "refused: it could not be opened");
  EXPECT_EQ(refused.lastEnd.code, kExitImageRefused);

  bench.See({Controller("1-9", "/dev/hidraw9")});
  EXPECT_EQ(bench.runner.started.size(), 2u) << "a later arrival waits for the next run";
  bench.Update("/dev/hidraw0", 20);
  EXPECT_FALSE(bench.station->Finished());
  bench.Update("/dev/hidraw2", 0);
  EXPECT_TRUE(bench.station->Finished());
  EXPECT_FALSE(bench.station->Draining());
  EXPECT_EQ(bench.Port("/dev/hidraw0").lastEnd.code, kExitOk);
  EXPECT_EQ(bench.Port("/dev/hidraw2").lastEnd.code, kExitOk);
  EXPECT_EQ(bench.station->Totals().worst, kExitImageRefused);
  EXPECT_EQ(bench.Port("/dev/hidraw0").logFile, "") << "where the child said its log went";
}

// What one child's end counts as in a batch, held to the version planned
// for its own controller.
TEST(StationBatch, WhatAChildsEndCountsAs) {
  struct Case {
    const char* name;
    std::vector<std::string> output;
    int exitCode;
    const char* how;
    int code;
  };
  const std::string result =
      R"({"event":"result","exit":"success","code":0,"log":"l.txt","compared":20,"written":3,)";
  const Case cases[] = {
      {"its own result",
       {kConfirm, result + R"("confirmed":"firmware V1.6"})"},
       kExitOk,
       "",
       kExitOk},
      {"an exit of 0 and nothing else", {}, kExitOk, "", kExitUpdateFailed},
      {"another version than planned for it",
       {R"({"event":"confirm","text":"firmware V7","answer":"ok"})",
        result + R"("confirmed":"firmware V7"})"},
       kExitOk,
       "",
       kExitUpdateFailed},
      {"interrupted by someone else", {kConfirm}, kExitInterrupted, "", kExitUpdateFailed},
      {"ended by a signal", {kConfirm}, -1, "ended by signal 9", kExitUpdateFailed},
      {"no controller", {}, kExitNoController, "", kExitNoController},
      {"the image refused", {}, kExitImageRefused, "", kExitImageRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.setup.confirmed = {"firmware V1.6", "firmware V7"};
    bench.station = std::make_unique<Station>(bench.setup, bench.runner, bench.sink, bench.view);
    bench.station->TakeBatch({{"/dev/hidraw0", "firmware V1.6", ""}}, bench.wall, bench.steady);
    for (const std::string& line : c.output)
      bench.station->UnitOutput("/dev/hidraw0", line, bench.steady);
    bench.station->UnitEnded("/dev/hidraw0", c.exitCode, c.how, bench.wall, bench.steady);
    const AttemptEnd& end = bench.Port("/dev/hidraw0").lastEnd;
    EXPECT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, c.exitCode);
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.code, c.code);
    EXPECT_TRUE(bench.station->Finished());
    EXPECT_EQ(bench.station->Totals().worst, c.code);
  }
}

// One policy for Ctrl-C, in the words of the run: the first starts
// nothing more (a controller still waiting ends not started), the second
// stops the updates under way but leaves a stalled one its reason and its
// grace.
TEST(StationBatch, InterruptsAndStalls) {
  Bench bench(2);
  bench.setup.words.interrupted = "first words";
  bench.setup.words.stopping = "second words";
  bench.setup.words.notStarted = "not started (interrupted)";
  bench.station = std::make_unique<Station>(bench.setup, bench.runner, bench.sink, bench.view);
  bench.station->TakeBatch({{"/dev/hidraw0", "firmware V1.6", ""},
                            {"/dev/hidraw1", "firmware V1.6", ""},
                            {"/dev/hidraw2", "firmware V1.6", ""}},
                           bench.wall, bench.steady);
  ASSERT_EQ(bench.runner.started, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));
  bench.station->UnitOutput("/dev/hidraw1", R"({"event":"progress","percent":140})",
                            bench.steady + 30s);
  EXPECT_EQ(bench.Port("/dev/hidraw1").percent, 100);
  bench.station->Tick(bench.steady + 61s);
  EXPECT_EQ(bench.runner.asked, std::vector<std::string>{"/dev/hidraw0"});
  ASSERT_FALSE(bench.view.lines.empty());
  EXPECT_EQ(bench.view.lines.back(), "no sign of progress for 60 s, ended");

  bench.station->Interrupt(bench.steady + 62s);
  EXPECT_EQ(bench.view.lines.back(), "first words");
  const StationPort& waiting = bench.Port("/dev/hidraw2");
  EXPECT_EQ(waiting.state, StationPort::State::Ended);
  EXPECT_EQ(waiting.lastEnd.why, "not started (interrupted)");
  EXPECT_EQ(waiting.lastEnd.code, kExitCancelled);

  bench.station->Interrupt(bench.steady + 63s);
  EXPECT_EQ(bench.view.lines.back(), "second words");
  EXPECT_EQ(bench.runner.asked, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));
  bench.station->Tick(bench.steady + 64s);
  EXPECT_EQ(bench.runner.forced, std::vector<std::string>{"/dev/hidraw0"})
      << "the stalled one's grace is not renewed";
  bench.station->UnitEnded("/dev/hidraw0", -1, "ended by signal 9", bench.wall, bench.steady);
  bench.station->UnitEnded("/dev/hidraw1", kExitInterrupted, {}, bench.wall, bench.steady);
  EXPECT_TRUE(bench.station->Finished());
  EXPECT_TRUE(bench.station->Draining());
  EXPECT_EQ(bench.Port("/dev/hidraw0").lastEnd.endedBy, "no sign of progress for 60 s, ended");
  EXPECT_EQ(bench.Port("/dev/hidraw1").lastEnd.endedBy, "stopped");
  EXPECT_EQ(bench.Port("/dev/hidraw1").lastEnd.code, kExitUpdateFailed);
  EXPECT_EQ(bench.station->Totals().worst, kExitUpdateFailed) << "above the one not started";

  // A second Ctrl-C with nothing under way has nothing to stop.
  Bench idle;
  idle.station->TakeBatch({{"/dev/hidraw0", "", "refused"}}, idle.wall, idle.steady);
  idle.station->Interrupt(idle.steady);
  idle.station->Interrupt(idle.steady);
  EXPECT_EQ(idle.view.lines.size(), 1u);
}

// One controller's command line, for a station's port and for a batch's
// controller: the one version planned for it where there is one, the trace
// named after the controller.
TEST(StationChild, CommandLines) {
  StationChildSetup setup;
  setup.cli = "/bin/cli";
  setup.image = "/img/a.dat";
  setup.sha256 = std::string(64, 'a');
  setup.confirmations = {{"firmware V1.6", false}, {"firmware V7", true}};
  setup.simulate = 0x3025;
  setup.simulatedControllers = 3;
  StationPort port;
  port.port = "1-1";
  port.devicePath = "sim:controller1";
  const std::string sha = "--expect-sha256=" + setup.sha256;
  EXPECT_EQ(StationChildArguments(setup, port),
            (std::vector<std::string>{
                "/bin/cli", "--json", "--yes", "--device=sim:controller1",
                "--log=" + ControllerLogFile("1-1"), sha, "--expect-confirmation=firmware V1.6",
                "--expect-confirmation=firmware V7", "--simulate=3025", "--simulate-controllers=3",
                "--simulate-reply-ms=0", "--simulate-fresh", "flash", "/img/a.dat"}));
  setup.simulateFresh = false;
  setup.verbose = true;
  setup.trace = "/t/run.jsonl";
  port.port = "sim:controller1";
  port.confirmation = "firmware V7";
  EXPECT_EQ(
      StationChildArguments(setup, port),
      (std::vector<std::string>{
          "/bin/cli", "--json", "--yes", "--device=sim:controller1",
          "--log=" + ControllerLogFile("sim:controller1"), sha, "--expect-confirmation=firmware V7",
          "--simulate=3025", "--simulate-controllers=3", "--simulate-reply-ms=0", "--verbose",
          "--trace=" + PerDeviceFile("/t/run.jsonl", "sim:controller1"), "flash", "/img/a.dat"}));
  // A language chosen with --lang is the children's too: their lines are
  // shown in the station's.
  ASSERT_TRUE(SetUiLanguageChoice("de"));
  const std::vector<std::string> chosen = StationChildArguments(setup, port);
  ClearUiLanguageChoice();
  EXPECT_NE(std::find(chosen.begin(), chosen.end(), "--lang=de"), chosen.end());
  EXPECT_LT(std::find(chosen.begin(), chosen.end(), "--lang=de"),
            std::find(chosen.begin(), chosen.end(), "flash"));
}

TEST(AttemptRecord, ReadsBackWhatItWrites) {
  AttemptRecord a;
  a.start = "2026-12-16T17:03:05Z";
  a.end = "2026-12-16T17:03:09Z";
  a.station = "bench-3";
  a.port = "1-1.3";
  a.serial = "KX\"1\"";
  a.productId = 0x600d;
  a.versionBefore = "v1.9";
  a.versionAfter = "V1.6";
  a.image = "fw ä,1.dat";
  a.imageSha256 = std::string(64, 'a');
  a.blocksCompared = 20;
  a.blocksWritten = 7;
  a.result = AttemptResult::AlreadyCurrent;
  a.failure = "line\nbreak";
  a.seconds = 4.25;
  a.program = "2.16.0";
  const std::string line = AttemptRecordLine(a);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  const auto back = ParseAttemptRecord(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serial, a.serial);
  EXPECT_EQ(back->productId, a.productId);
  EXPECT_EQ(back->image, a.image);
  EXPECT_EQ(back->failure, a.failure);
  EXPECT_EQ(back->result, a.result);
  EXPECT_EQ(back->blocksWritten, 7);
  EXPECT_DOUBLE_EQ(back->seconds, 4.2);  // one decimal in the file
  // Torn, or not a record at all.
  EXPECT_FALSE(ParseAttemptRecord(line.substr(0, line.size() / 2)));
  EXPECT_FALSE(ParseAttemptRecord(R"({"event":"progress","percent":3})"));
  EXPECT_FALSE(ParseAttemptRecord(R"({"start":"a","end":"b","port":"c","result":"fine"})"));
  const auto started =
      ParseAttemptRecord(R"({"start":"a","end":"","port":"c","result":"started"})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->result, AttemptResult::Started);
}

TEST(UtcTime, WritesAndReadsIsoTimes) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    int64_t epoch;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1797440585, "2026-12-16T17:03:05Z"},
               {4102444799, "2099-12-31T23:59:59Z"}};
  for (const Case& c : cases) {
    const system_clock::time_point t{seconds(c.epoch)};
    EXPECT_EQ(IsoUtc(t), c.text);
    EXPECT_EQ(ParseIsoUtc(c.text), t);
  }
  EXPECT_EQ(IsoUtcDay(system_clock::time_point{seconds(1797440585)}), "2026-12-16");
  EXPECT_EQ(IsoUtc(*ParseIsoUtc("2028-02-29T12:00:00Z")), "2028-02-29T12:00:00Z");
  // Days a month does not have, and years the clock cannot hold, are no times.
  for (const char* bad : {"", "2026-12-16", "2026-13-01T00:00:00Z", "2026-12-16T17:03:05+01:00",
                          "2026-12-16T17:03:05Zx", "2027-02-31T00:00:00Z", "2027-02-29T00:00:00Z",
                          "2100-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "0001-01-01T00:00:00Z",
                          "9999-12-31T23:59:59Z", "2026-12-16T17:03:61Z"}) {
    EXPECT_FALSE(ParseIsoUtc(bad)) << bad;
  }
}

// The records' "signature" tells a signed image from an unsigned one
// whatever the signer's key is named.
TEST(RecordedSignature, ASignerNeverReadsAsTheUnsignedMarker) {
  struct Case {
    SignatureState state;
    std::string signer;
    std::string recorded;
  };
  const Case cases[] = {
      {SignatureState::Signed, "Korvex Maker", "Korvex Maker"},
      {SignatureState::Signed, "unsigned", "unsigned (key 81F4AB)"},
      {SignatureState::Signed, "Unsigned", "Unsigned (key 81F4AB)"},
      {SignatureState::Signed, "", "key 81F4AB"},
      {SignatureState::UnsignedWithKeys, "", "unsigned"},
      {SignatureState::BadSignature, "", "unsigned"},
      {SignatureState::UnsignedNoKeys, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    SignatureVerdict verdict;
    verdict.state = c.state;
    verdict.signer = c.signer;
    verdict.keyId = "81F4AB";
    EXPECT_EQ(RecordedSignature(verdict), c.recorded);
  }
}

}  // namespace
