// The update command and signatures: who signed it is said in a box of
// its own before the confirmation; a bad signature, an untrusted key or a
// declined unsigned image end the command before the controller hears a
// word of the update.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/texts.h"
#include "image_builder.h"
#include "support/dialog_harness.h"
#include "support/throwaway_keys.h"

namespace {

// Sets up a dialog with one installed maker key, a plugged controller and a sample image on disk.
// The image starts out unsigned; each test signs it, or leaves it so, before pressing update.
class SignedUpdate : public DialogHarness {
 protected:
  // Without minisign no signature can be made, so the test is skipped. GoogleTest still runs
  // TearDown after a skip, which is why TearDown may use only what the member initialisers made.
  // The key folders are set before the dialog starts; the first of them is never filled here, and
  // the key is in the second.
  void SetUp() override {
    if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
    ASSERT_TRUE(maker.Made());
    keys = TempPath("keys");
    maker.InstallInto(keys, "Korvex.pub");
    dlg->SetKeyFolders({TempPath("no-system-keys"), keys});
    controller = PlugController();
    StartDialog();
    image = WriteImage(BuildSampleImage(), "fw.dat");
  }

  // Only erasing and writing data count as a change, so other requests, such as questions about
  // the version, do not fail a test. It looks at what was recorded since the last ClearRequests.
  bool ControllerChanged() const {
    for (const ControllerRequest& r : controller->Requests()) {
      if (r.command == CMD_ERASE || r.command == CMD_WRITE_DATA) return true;
    }
    return false;
  }

  const std::string kTitle = LoadLangText(kTextTitle);

  // Each event reads "msgbox:text|title|kind", in the order the boxes were shown; the checks below
  // cut it at the bars.
  std::vector<std::string> Boxes() const { return view.EventsStartingWith("msgbox:"); }

  void TearDown() override { std::filesystem::remove_all(makerFolder); }

  // Must stay above maker: members are initialised in the order they are declared, and maker's
  // initialiser uses this folder.
  std::string makerFolder = MakeTempDirectory("korvex-maker");
  ThrowawayKey maker{makerFolder, "maker"};
  std::string keys;
  std::string image;
  std::shared_ptr<EmulatedController> controller;
};

TEST_F(SignedUpdate, TheSignerIsNamedInABoxBeforeTheConfirmation) {
  ASSERT_TRUE(maker.Sign(image));
  // Answers are queued before the button is pressed and used up in turn, so their order must be
  // that of the boxes. Cancelling the second one ends the command before anything is written.
  view.AnswerNextMessageBox(kAnswerOk);      // the signer
  view.AnswerNextMessageBox(kAnswerCancel);  // the confirmation
  PressUpdate(image);
  const std::vector<std::string> boxes = Boxes();
  ASSERT_GE(boxes.size(), 2u);
  // rfind with position 0 tests for a prefix. The key is made anew for each test, so its id cannot
  // be written here; only the text on both sides of it is compared.
  EXPECT_EQ(boxes[0].rfind("msgbox:Signed by Korvex (key ", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find(" verifies.|" + kTitle + "|ok"), std::string::npos) << boxes[0];
  // The confirmation's own text is as it always was.
  EXPECT_EQ(boxes[1], "msgbox:firmware V1.6|" + kTitle + "|okcancel");
  // What was found out about the signature stays readable after the user cancels.
  EXPECT_EQ(dlg->LastSignature().state, SignatureState::Signed);
  EXPECT_EQ(dlg->LastExit(), UpdateExit::Cancelled);
}

// Every row runs against the same dialog and image path, and none may lead to an erase or a write,
// either because the signature step ends the command or because the confirmation is cancelled.
TEST_F(SignedUpdate, RefusalsAndTheUnsignedQuestion) {
  struct Case {
    const char* name;
    bool sign;
    bool tamper;
    // As the rows use it, {true, false} lets an unsigned image pass without a question, {false,
    // true} refuses it, and {} asks.
    SignaturePolicy policy;
    // Also the expected number of boxes, as the end of the loop compares the two sizes.
    std::vector<int> answers;  // to the boxes in turn
    UpdateCommandOutcome outcome;
    const char* firstBox;  // its start
    const char* kind;
  };
  const Case cases[] = {
      {"tampered image",
       true,
       true,
       {},
       {kAnswerOk},
       UpdateCommandOutcome::SignatureRefused,
       "msgbox:Refused: the signature ",
       "ok,warning"},
      {"unsigned, declined",
       false,
       false,
       {},
       {kAnswerCancel},
       UpdateCommandOutcome::UnsignedDeclined,
       "msgbox:This image is not signed by the maker",
       "okcancel,warning,default-cancel"},
      {"unsigned, required",
       false,
       false,
       {false, true},
       {kAnswerOk},
       UpdateCommandOutcome::SignatureRefused,
       "msgbox:Refused: the image is not signed",
       "ok,warning"},
      {"unsigned, accepted",
       false,
       false,
       {},
       {kAnswerOk, kAnswerCancel},
       UpdateCommandOutcome::WorkerStarted,
       "msgbox:This image is not signed by the maker",
       "okcancel,warning,default-cancel"},
      {"unsigned, allowed",
       false,
       false,
       {true, false},
       {kAnswerCancel},
       UpdateCommandOutcome::WorkerStarted,
       "msgbox:firmware V1.6|",
       "okcancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one path, so the signature and the image of the row before must go first.
    // Otherwise the unsigned rows would find the signature left by the tampered one.
    std::filesystem::remove(image + ".minisig");
    WriteFileBytes(image, BuildSampleImage());
    if (c.sign) {
      ASSERT_TRUE(maker.Sign(image));
    }
    // Comes after signing: the signature is valid for the image as it was, and the one byte added
    // here makes it wrong.
    if (c.tamper) WriteText(image, ReadText(image) + "x");
    dlg->SetSignaturePolicy(c.policy);
    // Requests and boxes from the start of the dialog or from an earlier row must not count for
    // this one.
    controller->ClearRequests();
    view.ClearEvents();
    for (const int answer : c.answers) view.AnswerNextMessageBox(answer);
    PressUpdate(image);
    // WorkerStarted is expected even where the confirmation is cancelled: the outcome says how far
    // the command itself came, not whether an update was made.
    EXPECT_EQ(dlg->LastCommandOutcome(), c.outcome);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].rfind(c.firstBox, 0), 0u) << boxes[0];
    // The kind is what follows the last bar, for example "okcancel,warning,default-cancel" for the
    // unsigned question, where the default button is to cancel.
    EXPECT_EQ(boxes[0].substr(boxes[0].rfind('|') + 1), c.kind);
    // Catches both a box nobody expected and a queued answer that no box used.
    EXPECT_EQ(boxes.size(), c.answers.size());
    EXPECT_FALSE(ControllerChanged());
  }
}

// An image older than what the controller reports is named in a box of
// its own before the confirmation, where keys are installed; without keys
// the boxes are as they always were.
class OlderFirmware : public DialogHarness {
 protected:
  // A row may switch to Chinese, and an ASSERT can leave the loop there, so the language is put
  // back here and not at the end of the test.
  void TearDown() override {
    UseLanguage("en_US.UTF-8");
    std::filesystem::remove_all(makerFolder);
  }
  std::string makerFolder = MakeTempDirectory("korvex-maker");
};

// Keys are installed once; a row without keys just points the dialog at a folder that has none.
// Its image is unsigned, yet only the confirmation is expected: no question about the signature
// and no warning about age.
TEST_F(OlderFirmware, NamedBeforeTheConfirmationWhereKeysAreInstalled) {
  if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
  ThrowawayKey maker(makerFolder, "maker");
  ASSERT_TRUE(maker.Made());
  maker.InstallInto(TempPath("keys"), "Korvex.pub");
  struct Case {
    const char* name;
    const char* locale;
    bool keys;
    uint8_t major, minor;            // the controller's
    // Written as "text|kind"; the title is put in between below, since it depends on the row's
    // language.
    std::vector<std::string> boxes;  // after the signer's, when signed
  };
  const Case cases[] = {
      {"older",
       "en_US.UTF-8",
       true,
       1,
       9,
       {"V1.6 is older than the controller's v1.9|ok,warning", "firmware V1.6|okcancel"}},
      {"older, in Chinese",
       "zh_CN.UTF-8",
       true,
       1,
       9,
       {"V1.6 比手柄的 v1.9 旧|ok,warning", "firmware V1.6|okcancel"}},
      {"the same", "en_US.UTF-8", true, 1, 6, {"firmware V1.6|okcancel"}},
      {"newer", "en_US.UTF-8", true, 1, 0, {"firmware V1.6|okcancel"}},
      {"older, no keys", "en_US.UTF-8", false, 1, 9, {"firmware V1.6|okcancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseLanguage(c.locale);
    dlg->SetKeyFolders({c.keys ? TempPath("keys") : TempPath("no-keys")});
    // The controller of the row before has to go, so that the version the dialog reads is this
    // row's.
    backend.Unplug("sim:a");
    ControllerConfig config;
    config.major = c.major;
    config.minor = c.minor;
    const auto controller = PlugController(config);
    StartDialog();
    const std::string image = WriteImage(BuildSampleImage(), "fw.dat");
    if (c.keys) {
      ASSERT_TRUE(maker.Sign(image));
    }
    view.ClearEvents();
    // Appended, not operator+: GCC 12 for mingw warns falsely on that.
    std::string title = "|";
    // Loaded after UseLanguage, so that it is the title in the language the boxes will use.
    title += LoadLangText(kTextTitle);
    title += "|";
    std::vector<std::string> expected;
    // The signer's box comes first, so its answer has to be queued ahead of the others.
    if (c.keys) view.AnswerNextMessageBox(kAnswerOk);  // the signer
    for (const std::string& box : c.boxes) {
      const size_t bar = box.find('|');
      // "firmware V1.6|okcancel" becomes "msgbox:firmware V1.6", then the title between bars, then
      // "okcancel".
      expected.push_back("msgbox:" + box.substr(0, bar) + title + box.substr(bar + 1));
      // A warning is acknowledged so that the command goes on; the confirmation is the one box
      // with okcancel and is cancelled, so no row starts writing.
      view.AnswerNextMessageBox(box.find("okcancel") != std::string::npos ? kAnswerCancel
                                                                          : kAnswerOk);
    }
    PressUpdate(image);
    std::vector<std::string> boxes = view.EventsStartingWith("msgbox:");
    if (c.keys) {
      ASSERT_FALSE(boxes.empty());
      // The signer's box names a key id that differs from run to run, so it is dropped and the
      // rest can be compared exactly.
      boxes.erase(boxes.begin());
    }
    // Comparing the whole list also shows that the same or a newer image brings up no extra
    // warning.
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(dlg->LastExit(), UpdateExit::Cancelled);
    // The next row writes its image to the same name, and the row without keys must not find a
    // signature beside it.
    std::filesystem::remove(image + ".minisig");
  }
}

}  // namespace
