// The station's window on emulated controllers, offscreen: its updates
// are real korvex-update-cli children, its records the CLI station's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/qt/station/station_end_signals.h"
#include "platform/qt/station/station_tile.h"
#include "platform/qt/station/station_window.h"
#include "sim/sim_presets.h"
#include "station/attempt_record.h"
#include "station/station_window_options.h"
#include "support/throwaway_keys.h"

namespace {

// Drives the station window from image to finished records, with child processes doing the
// updates. A test fills the fixture's options, builds a window from them, sets hooks that answer
// in place of dialogs, then loads an image and starts the station. WaitFor keeps the GUI's events
// running until a condition holds, and returns false once its time is up, so callers assert on it.
// After the station has stopped, the window's totals are compared with the lines ReadRecords finds
// in the record file. The last test needs no window and checks the option parser alone.
bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The lines of the attempts' ends (started: of their starts).
std::vector<AttemptRecord> ReadRecords(const std::string& path, bool started = false) {
  std::vector<AttemptRecord> records;
  // A file that does not exist yet reads as no records, so this can be polled while the station is
  // still starting.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto record = ParseAttemptRecord(line);
    // Comparing the two flags picks one kind of line: by default everything but Started, with
    // started set nothing but Started. Lines that do not parse are skipped. Three finished
    // attempts therefore give three records either way.
    if (record && (record->result == AttemptResult::Started) == started) records.push_back(*record);
  }
  return records;
}

// Gives each test its own folder, environment and options. GoogleTest builds a new fixture for
// each test, but loops inside one test keep what earlier passes put in options.
class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvex-station-qt-XXXXXX";
    m_dir = mkdtemp(pattern);
    // The children's logs go here, not into the user's folder.
    setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    // Keys the machine's user installed are not the test's.
    setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    // The tests compare English texts; the language test overrides this for each window.
    setenv("LANG", "en_US.UTF-8", 1);
    // Cleared here too, in case the variable was set in the shell that started the tests.
    unsetenv(kSimulateFailingVariable);
    options.simulate = 0x3025;
    // Three controllers is the number the tests wait for in UpdatesRunning() and expect in the
    // totals; tests that need a single attempt lower it to one.
    options.simulatedControllers = 3;
    options.recordFile = m_dir + "/records.jsonl";
  }
  void TearDown() override {
    // The environment belongs to the process and outlives the fixture, so a failing port left set
    // would reach the next test. The windows are locals of the test bodies and are already gone
    // when this runs.
    unsetenv(kSimulateFailingVariable);
    std::filesystem::remove_all(m_dir);
  }
  // Set options before calling this, since the window is built from them here. The cli argument
  // lets a test put a script or a missing path in place of the real program. The window is shown
  // because closing it is checked through isVisible().
  std::unique_ptr<StationWindow> Window(std::string cli = KORVEX_CLI) {
    auto window = std::make_unique<StationWindow>(options, std::move(cli));
    window->show();
    return window;
  }

  StationOptions options;
  std::string m_dir;
};

TEST_F(StationWindowTest, TilesGoThroughTheirStatesAndEveryAttemptIsRecorded) {
  // Set before the station starts, so that the children inherit it: the second controller's
  // updates fail and the other two succeed.
  setenv(kSimulateFailingVariable, "sim:controller2", 1);
  options.simulatedReplyMs = 1;
  // The emulated controllers are pulled and plugged in again, which is what lets one port succeed
  // more than once.
  options.simulatePlugEveryMs = 300;
  auto window = Window();
  std::vector<QString> asked;
  window->SetQuestionHook([&](StationWindow::Question, const QString& text) {
    asked.push_back(text);
    return true;
  });
  // States can pass between two looks at a tile, so every word is collected as it appears and
  // judged after the stop.
  std::map<StationTile*, std::set<QString>> seen;  // the state words each tile showed
  // Installed before the image is loaded and the station started, so that the first states are not
  // missed.
  window->SetChangedHook([&] {
    for (StationTile* tile : window->Tiles()) seen[tile].insert(tile->StateWord());
  });
  ASSERT_TRUE(window->LoadImage(KORVEX_SAMPLE_IMAGE)) << window->Message().toStdString();
  ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
  // One confirmation covers the whole station, however many controllers are updated under it.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("firmware V"))) << asked[0].toStdString();
  EXPECT_TRUE(asked[0].contains(QStringLiteral("every controller plugged into this station")));

  // Ports 1 and 3 succeed, are pulled, replugged and succeed again; 2 fails.
  ASSERT_TRUE(WaitFor([&] {
    // Only two ports can succeed, so four successes prove that at least one of them was updated
    // again after a replug.
    return window->Totals().succeeded >= 4 && window->Totals().failed >= 1;
  })) << window->Message().toStdString();
  // Totals and records are compared only once nothing runs any more; before that an attempt could
  // end between the two reads.
  window->RequestStop();
  ASSERT_TRUE(WaitFor([&] { return !window->Running(); }));

  ASSERT_EQ(window->Tiles().size(), 3u);
  for (StationTile* tile : window->Tiles()) {
    const std::set<QString>& words = seen[tile];
    const std::string port = tile->Summary().toStdString();
    EXPECT_TRUE(words.count(QStringLiteral("UPDATING"))) << port;
    EXPECT_TRUE(words.count(QStringLiteral("WAITING")) || words.count(QStringLiteral("UPDATING")));
    const bool failing = tile->Summary().contains(QStringLiteral("controller2"));
    EXPECT_TRUE(words.count(failing ? QStringLiteral("FAILED") : QStringLiteral("SUCCESS")))
        << port;
    // The opposite word must be absent as well, or a tile that showed both outcomes would pass.
    EXPECT_FALSE(words.count(failing ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED")))
        << port;
  }
  const StationTotals totals = window->Totals();
  const std::vector<AttemptRecord> records = ReadRecords(window->RecordPath().toStdString());
  ASSERT_EQ(window->RecordPath().toStdString(), options.recordFile);
  int succeeded = 0;
  int failed = 0;
  for (const AttemptRecord& record : records) {
    EXPECT_EQ(record.image, "sample-firmware.dat");
    if (record.result == AttemptResult::Success) {
      ++succeeded;
      EXPECT_FALSE(record.versionAfter.empty());
    }
    if (record.result == AttemptResult::Failed) {
      ++failed;
      // The port with the failure must be the one named in the environment variable above.
      EXPECT_NE(record.port.find('2'), std::string::npos) << record.port;
      EXPECT_FALSE(record.failure.empty());
    }
  }
  EXPECT_EQ(succeeded, totals.succeeded);
  EXPECT_EQ(failed, totals.failed);
  // Every end line falls under exactly one of the five totals, so a lost or doubled record shows
  // up here even when successes and failures agree.
  EXPECT_EQ(
      static_cast<int>(records.size()),
      totals.succeeded + totals.failed + totals.alreadyCurrent + totals.refused + totals.stopped);
}

TEST_F(StationWindowTest, ClosingWhileUpdatesRunAsksFirstThenEndsThem) {
  options.simulatedReplyMs = 20;  // slow enough to be caught mid-update
  // Skips the confirmation at the start, so the questions counted below come from closing alone.
  options.yes = true;
  auto window = Window();
  ASSERT_TRUE(window->LoadImage(KORVEX_SAMPLE_IMAGE));
  ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
  // All three must be under way before the close, or the count of three stopped attempts would
  // depend on timing.
  ASSERT_TRUE(WaitFor([&] { return window->UpdatesRunning() == 3; }));

  int asked = 0;
  bool answer = false;
  // The hook reads answer by reference: it refuses the first close, and after answer is changed
  // below the same hook accepts the second.
  window->SetQuestionHook([&](StationWindow::Question question, const QString& text) {
    EXPECT_EQ(question, StationWindow::Question::EndUpdates);
    EXPECT_TRUE(text.contains(QStringLiteral("still running"))) << text.toStdString();
    ++asked;
    return answer;
  });
  // The question is asked inside close() itself, so the count can be checked right after it
  // without running events.
  window->close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Running());
  // One round of events gives an update that was ended by mistake the chance to show before the
  // running count is read.
  QApplication::processEvents();
  EXPECT_GT(window->UpdatesRunning(), 0);

  answer = true;
  window->close();
  EXPECT_EQ(asked, 2);
  // Ending the children takes events, so the window may still be there when close() returns; both
  // conditions have to be waited for.
  ASSERT_TRUE(WaitFor([&] { return !window->Running() && !window->isVisible(); }));
  EXPECT_EQ(window->Totals().stopped, 3);
  int stopped = 0;
  for (const AttemptRecord& record : ReadRecords(options.recordFile))
    stopped += record.result == AttemptResult::Stopped;
  EXPECT_EQ(stopped, 3);
}

// Told to end by the system (SIGTERM, or SIGHUP from the terminal that
// started it) the window does what Stop pressed twice does, without a
// question nobody is left to answer: the updates under way are ended and
// recorded as stopped, the children are gone, then the window closes.
TEST_F(StationWindowTest, TerminateOrHangUpEndsTheUpdatesAsStopTwiceThenCloses) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // Removes the first signal's records, so that the counts of three below belong to this pass
    // alone.
    std::filesystem::remove(options.recordFile);
    options.simulatedReplyMs = 20;  // slow enough to be caught mid-update
    options.yes = true;
    auto window = Window();
    // Has to exist before the signal is sent, since the default action of SIGTERM and SIGHUP would
    // end the whole test program. Declared after window, it is destroyed first, so its callback
    // does not outlive the window it refers to.
    const StationEndSignals ends([&window] { window->EndNow(); });
    // Any question fails the test.
    window->SetQuestionHook([](StationWindow::Question, const QString& text) {
      ADD_FAILURE() << "asked: " << text.toStdString();
      return false;
    });
    ASSERT_TRUE(window->LoadImage(KORVEX_SAMPLE_IMAGE));
    ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
    ASSERT_TRUE(WaitFor([&] { return window->UpdatesRunning() == 3; }));
    kill(getpid(), signal);
    ASSERT_TRUE(WaitFor([&] { return !window->Running() && !window->isVisible(); }));
    EXPECT_EQ(window->Totals().stopped, 3);
    const std::vector<AttemptRecord> records = ReadRecords(options.recordFile);
    ASSERT_EQ(records.size(), 3u);
    for (const AttemptRecord& record : records) EXPECT_EQ(record.result, AttemptResult::Stopped);
    // Each of the three attempts also left its start line, so every start has an end beside it.
    EXPECT_EQ(ReadRecords(options.recordFile, true).size(), 3u);
  }
}

TEST_F(StationWindowTest, StopLetsTheUpdatesUnderWayFinishAndStartsNoMore) {
  options.simulatedReplyMs = 5;
  // With a plug cycle this short, a station that kept starting updates after the stop would go
  // past the three successes expected below.
  options.simulatePlugEveryMs = 100;  // fresh controllers keep coming
  options.yes = true;
  auto window = Window();
  window->SetQuestionHook([](StationWindow::Question, const QString& text) {
    ADD_FAILURE() << "asked: " << text.toStdString();
    return false;
  });
  ASSERT_TRUE(window->LoadImage(KORVEX_SAMPLE_IMAGE));
  ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
  ASSERT_TRUE(WaitFor([&] { return window->UpdatesRunning() == 3; }));
  window->RequestStop();
  // The button changes its text at once: pressing it again would now end the updates instead of
  // letting them finish.
  EXPECT_EQ(window->StopButton()->text(), QStringLiteral("End updates"));
  ASSERT_TRUE(WaitFor([&] { return !window->Running(); }));
  // Exactly three: the updates that were running at the stop all succeeded, and no replugged
  // controller began a fourth.
  EXPECT_EQ(window->Totals().succeeded, 3);
  EXPECT_EQ(window->Totals().stopped, 0);
  EXPECT_EQ(ReadRecords(options.recordFile).size(), 3u);
  EXPECT_TRUE(window->StartButton()->isEnabled());
}

// A korvex-update-cli that exits 0 without the update's own result has
// not shown an update: the attempt fails, whatever the exit status.
TEST_F(StationWindowTest, AChildThatExitsZeroWithoutAResultFails) {
  const struct Case {
    const char* name;
    // Shell lines placed between the script's first line and its exit 0; empty means the script
    // prints nothing.
    const char* prints;
  } cases[] = {
      {"nothing", ""},
      {"garbage", "printf 'garbage\\n{\"event\":\\n\\033[2J'\n"},
      {"only the success text",
       "echo '{\"event\":\"confirm\",\"text\":\"firmware V1.6\",\"answer\":\"ok\"}'\n"
       "echo '{\"event\":\"message\",\"text\":\"Updated successful!\"}'\n"
       "echo 'Updated successful!'\n"},
  };
  options.simulatedControllers = 1;
  options.yes = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cli = m_dir + "/korvex-update-cli";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement.
    // It must not be open for writing when the window runs it. Each pass overwrites the same path.
    std::ofstream(cli) << "#!/bin/sh\n" << c.prints << "exit 0\n";
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    // One record file for each row, so that the single record expected below cannot be an earlier
    // row's.
    options.recordFile = m_dir + "/" + c.name + ".jsonl";
    auto window = Window(cli);
    ASSERT_TRUE(window->LoadImage(KORVEX_SAMPLE_IMAGE));
    ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
    ASSERT_TRUE(WaitFor([&] { return window->Totals().failed == 1; }))
        << window->Message().toStdString();
    window->RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !window->Running(); }));
    // A clean exit without a result must not be counted as a controller that was already current
    // either.
    EXPECT_EQ(window->Totals().alreadyCurrent, 0);
    EXPECT_EQ(window->Totals().succeeded, 0);
    const std::vector<AttemptRecord> records = ReadRecords(options.recordFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, AttemptResult::Failed);
    EXPECT_NE(records[0].failure.find("no result from the update"), std::string::npos)
        << records[0].failure;
    // No version may be claimed for an update that was not shown to have happened.
    EXPECT_EQ(records[0].versionAfter, "");
    ASSERT_EQ(window->Tiles().size(), 1u);
    EXPECT_EQ(window->Tiles()[0]->StateWord(), QStringLiteral("FAILED"));
  }
}

TEST_F(StationWindowTest, BadInputIsSaidAndNothingStarts) {
  const std::string broken = m_dir + "/broken.dat";
  std::ofstream(broken) << "not firmware";
  // Records named after the image, spelled otherwise: the image stays whole.
  const std::string image = m_dir + "/fw.dat";
  // Works on a copy, because the last row points the records at the image itself.
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, image);
  const auto imageSize = std::filesystem::file_size(image);
  struct Case {
    const char* name;
    std::string image;
    std::string cli;
    // Empty keeps the record file already in options, which for the first three rows is the
    // fixture's own.
    std::string record;
    const char* said;
  };
  const Case cases[] = {
      {"broken image", broken, KORVEX_CLI, "", "Refused: "},
      {"missing image", m_dir + "/none.dat", KORVEX_CLI, "", "Cannot open "},
      {"missing CLI", KORVEX_SAMPLE_IMAGE, m_dir + "/korvex-update-cli", "",
       "korvex-update-cli was not found beside this program"},
      {"unwritable records", KORVEX_SAMPLE_IMAGE, KORVEX_CLI, m_dir + "/no/such/folder/r.jsonl",
       "Cannot write the records"},
      {"records over the image", image, KORVEX_CLI, m_dir + "/./fw.dat",
       "is the same file as the firmware image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.record.empty()) options.recordFile = c.record;
    options.yes = true;
    auto window = Window(c.cli);
    // Returns no file name, like a cancelled file dialog, so that no real dialog can block the
    // test.
    window->SetFileChooserHook([] { return QString(); });
    // Bad input may be refused while loading or only at the start; either is accepted, as long as
    // the station does not run and the message says why.
    if (window->LoadImage(c.image)) {
      EXPECT_FALSE(window->StartStation());
    }
    EXPECT_FALSE(window->Running());
    EXPECT_TRUE(window->Message().startsWith(QString::fromUtf8(c.said)) ||
                window->Message().contains(QString::fromUtf8(c.said)))
        << window->Message().toStdString();
    // After a refusal the user can correct the input and press Start again, while there is nothing
    // to stop.
    EXPECT_TRUE(window->StartButton()->isEnabled());
    EXPECT_FALSE(window->StopButton()->isEnabled());
  }
  // Shows that no record was written over or appended to the firmware.
  EXPECT_EQ(std::filesystem::file_size(image), imageSize);
}

TEST_F(StationWindowTest, EveryControlIsNamedInTheUsersLanguage) {
  // The first element spells out std::pair to fix the list's type; the others are plain braces
  // converted to it.
  for (const auto& [lang, start] : {std::pair{"en_US.UTF-8", "Start"},
                                    {"zh_CN.UTF-8", "开始"},
                                    {"de_DE.UTF-8", "Start"},
                                    {"ru_RU.UTF-8", "Пуск"},
                                    {"ja_JP.UTF-8", "開始"},
                                    {"es_ES.UTF-8", "Iniciar"},
                                    {"pt_BR.UTF-8", "Iniciar"},
                                    {"fr_FR.UTF-8", "Démarrer"},
                                    {"pl_PL.UTF-8", "Start"},
                                    {"tr_TR.UTF-8", "Başlat"},
                                    {"ko_KR.UTF-8", "시작"},
                                    {"zh_TW.UTF-8", "開始"}}) {
    // Set before the window is built, so that its texts are made in this language.
    setenv("LANG", lang, 1);
    auto window = Window();
    EXPECT_EQ(window->StartButton()->text(), QString::fromUtf8(start));
    // Enter on the focused button chooses the image, as a click would.
    int chosen = 0;
    window->SetFileChooserHook([&] {
      ++chosen;
      return QString();
    });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership with the caller, so the event can live on
    // the stack and chosen can be checked on the next line.
    QApplication::sendEvent(window->ChooseButton(), &enter);
    EXPECT_EQ(chosen, 1);
    for (QPushButton* button :
         {window->StartButton(), window->StopButton(), window->ChooseButton()}) {
      EXPECT_FALSE(button->accessibleName().isEmpty());
      // Tests one bit of the policy, so any policy that includes reaching the button by Tab
      // passes.
      EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
      // Its text fits the button as laid out.
      EXPECT_LE(button->sizeHint().width(), button->width())
          << lang << " " << button->text().toStdString();
    }
  }
}

// With a trusted key installed: the signer said before the confirmation;
// an image older than the controllers' firmware (the emulated ones hold
// v1.9) refused by each child unless --allow-older; a tampered image, one
// signed by an untrusted key, or an unsigned one where signatures are
// required refused before anything is asked or started.
TEST_F(StationWindowTest, SignaturesAndOlderFirmware) {
  if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
  ThrowawayKey maker(m_dir + "/secret", "maker");
  ThrowawayKey stranger(m_dir + "/secret", "stranger");
  ASSERT_TRUE(maker.Made() && stranger.Made());
  // Only this key goes into the folder that XDG_CONFIG_HOME points at; stranger is never
  // installed, which is what makes it untrusted. The file name without .pub is the signer's name
  // expected in the messages and records.
  maker.InstallInto(m_dir + "/config/korvex-update/keys", "Korvex Maker.pub");
  options.simulatedControllers = 1;
  const std::string image = m_dir + "/fw.dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, image);
  // The untouched bytes, written back before each run because the tampering row changes the image.
  const std::string sample = ReadText(image);

  struct Run {
    bool allowOlder;
    AttemptResult result;
  };
  // The same signed image runs twice: V1.6 against v1.9 is refused by default and succeeds with
  // allowOlder.
  for (const Run& run : {Run{false, AttemptResult::Refused}, Run{true, AttemptResult::Success}}) {
    SCOPED_TRACE(run.allowOlder ? "--allow-older" : "older refused");
    WriteText(image, sample);
    ASSERT_TRUE(maker.Sign(image));
    options.allowOlder = run.allowOlder;
    options.recordFile = m_dir + (run.allowOlder ? "/allowed.jsonl" : "/refused.jsonl");
    auto window = Window();
    QString saidBeforeAsking;
    window->SetQuestionHook([&](StationWindow::Question, const QString&) {
      // Captures the message at the moment of the question, which proves that the signer was named
      // before the user had to answer.
      saidBeforeAsking = window->Message();
      return true;
    });
    ASSERT_TRUE(window->LoadImage(image)) << window->Message().toStdString();
    ASSERT_TRUE(window->StartStation()) << window->Message().toStdString();
    EXPECT_TRUE(saidBeforeAsking.startsWith(QStringLiteral("Signed by Korvex Maker (key ")))
        << saidBeforeAsking.toStdString();
    // Waits for the end line in the file, since the record itself is examined next. Each run has
    // its own file, so one line means this run's attempt.
    ASSERT_TRUE(WaitFor([&] { return ReadRecords(options.recordFile).size() == 1; }))
        << window->Message().toStdString();
    window->RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !window->Running(); }));
    const AttemptRecord record = ReadRecords(options.recordFile)[0];
    EXPECT_EQ(record.result, run.result) << record.failure;
    EXPECT_EQ(record.signature, "Korvex Maker");
    if (!run.allowOlder) {
      EXPECT_NE(record.failure.find("V1.6 is older than the controller's v1.9"), std::string::npos)
          << record.failure;
      // A refusal has its own total and is not counted as a failure.
      EXPECT_EQ(window->Totals().refused, 1);
    }
  }

  struct Refusal {
    const char* name;
    // Prepares the image for the row, after the loop has restored the original bytes and removed
    // the old signature.
    std::function<void()> make;
    bool requireSignature;
    const char* said;
  };
  const Refusal refusals[] = {
      {"tampered image",
       [&] {
         // Signed first and changed afterwards, so the signature file exists but belongs to other
         // bytes.
         ASSERT_TRUE(maker.Sign(image));
         WriteText(image, sample + "x");
       },
       false, "Refused: the signature "},
      {"untrusted key", [&] { ASSERT_TRUE(stranger.Sign(image)); }, false,
       ", which is not a trusted key."},
      {"unsigned, required", [] {}, true, "Refused: the image is not signed"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    // Without this the unsigned row would find the signature left by the row before it. Removing a
    // file that is not there is no error.
    std::filesystem::remove(image + ".minisig");
    WriteText(image, sample);
    c.make();
    options.allowOlder = false;
    options.requireSignature = c.requireSignature;
    // Leaves the confirmation on, so that a start which got past the signature check would reach
    // the hook below and fail the test.
    options.yes = false;
    auto window = Window();
    window->SetQuestionHook([](StationWindow::Question, const QString& text) {
      ADD_FAILURE() << "asked: " << text.toStdString();
      return true;
    });
    if (window->LoadImage(image)) {
      EXPECT_FALSE(window->StartStation());
    }
    EXPECT_NE(window->Message().toStdString().find(c.said), std::string::npos)
        << window->Message().toStdString();
    EXPECT_FALSE(window->Running());
    // No tile means that no controller was taken up before the refusal.
    EXPECT_TRUE(window->Tiles().empty());
  }
}

TEST(StationOptionsTest, ReadsTheStationsOptionsAndRefusesOthers) {
  struct Case {
    std::vector<std::string> args;
    // Part of the expected message; the row's input must be refused when it is set.
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{"--simulate", "--simulate-controllers", "3", "--simulate-plug-every=500", "a.dat"},
       nullptr},
      {{"--record", "r.jsonl", "--max-parallel", "4"}, nullptr},
      {{"--simulate-controllers", "3"}, "go with '--simulate'"},
      {{"--simulate", "--simulate-controllers", "17"}, "from 1 to 16"},
      {{"--max-parallel", "0"}, "from 1 to 64"},
      {{"--record"}, "needs a file"},
      {{"a.dat", "b.dat"}, "one image only"},
      {{"--simulate=abcd"}, "use 3025 or 600d"},
      {{"--frobnicate"}, "unknown option"},
      // What its help promises, under the same rules as every program.
      {{"--stall-seconds", "5"}, nullptr},
      {{"--stall-seconds=4"}, "'--stall-seconds' takes a number from 5 to 3600, not '4'"},
      {{"--record", "--yes"}, "'--record' needs a file, not the option '--yes'"},
      {{"--record=--yes"}, nullptr},
      {{"--", "-odd.dat"}, nullptr},
      {{"--yse"}, "unknown option '--yse' (did you mean '--yes'?)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto options = ParseStationOptions(c.args, &error);
    // Prints the row's first argument to name it, so every row needs at least one.
    EXPECT_EQ(options.has_value(), c.error == nullptr) << c.args[0] << ": " << error;
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  std::string error;
  const auto parsed = ParseStationOptions(
      {"--simulate=600d", "--simulate-controllers=5", "--record=r.jsonl", "x.dat"}, &error);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->simulate, 0x600D);
  EXPECT_EQ(parsed->simulatedControllers, 5u);
  EXPECT_EQ(parsed->recordFile, "r.jsonl");
  EXPECT_EQ(parsed->image, "x.dat");
  // Not given on this command line, so this is the default of 60 seconds.
  EXPECT_EQ(parsed->stallSeconds, 60u);
  const auto stall = ParseStationOptions({"--stall-seconds=90", "--", "-odd.dat"}, &error);
  ASSERT_TRUE(stall) << error;
  EXPECT_EQ(stall->stallSeconds, 90u);
  // After the bare -- an argument that begins with a dash is taken as the image and not as an
  // option.
  EXPECT_EQ(stall->image, "-odd.dat");
  // The signing settings, as korvex-update-cli station's.
  const auto signing =
      ParseStationOptions({"--require-signature", "--allow-older", "a.dat"}, &error);
  ASSERT_TRUE(signing) << error;
  EXPECT_TRUE(signing->requireSignature);
  EXPECT_TRUE(signing->allowOlder);
  // Requiring signatures and accepting older firmware leave the setting for unsigned images off.
  EXPECT_FALSE(signing->allowUnsigned);
  // Qt's own options are Qt's; the Win32 window has no toolkit to leave them to.
  EXPECT_TRUE(ParseStationOptions({"-platform", "offscreen", "a.dat"}, &error));
  // The last argument turns off the pass for toolkit options, so -platform becomes an unknown
  // option like any other.
  EXPECT_FALSE(ParseStationOptions({"-platform", "offscreen"}, &error, false));
  EXPECT_EQ(error, "unknown option '-platform'");
}

}  // namespace
