// The Qt dialog driven as a user would: start-up with and without a
// controller, a whole update through the button, calls from worker
// threads, device events through the event loop.
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/texts.h"
#include "device/device_state.h"
#include "device/timing.h"
#include "image_builder.h"
#include "qt_fixture.h"
#include "sim/sim_presets.h"
#include "support/blocking_file.h"
#include "support/throwaway_keys.h"

namespace {

// Checks the update dialog against a simulated controller: what the widgets show, which boxes are
// asked, and what the controller receives. A test usually plugs a controller into the backend,
// sets hooks on the view, calls session->Start(), and then lets events run through WaitIdle or
// ProcessEventsUntil, because the test body itself occupies the GUI thread. Hooks stand in for the
// file chooser and message boxes; where the real box is under test, WhenModalAppears must be armed
// before the call that opens it, since that call blocks. Hooks and workers capture the test's
// locals by reference, so a run has to end before its test returns.
constexpr const char* kTitle = "Korvex Update v2.16";

// qApp->thread() is the thread the application object lives in, which is the one allowed to touch
// widgets. The hooks call this to record where they were run.
bool OnGuiThread() {
  return QThread::currentThread() == qApp->thread();
}

std::string Title(QtDialogView& view) {
  return view.windowTitle().toStdString();
}

// Answers the next modal dialog of type W with action, once that dialog's
// own event loop runs. The dialog says when it is shown (its Show event);
// answering it then, while exec() may still be inside show(), would hide
// it before its loop starts, and that loop would wait for ever.
template <typename W>
void WhenModalAppears(std::function<void(W*)> action) {
  // A one-shot filter on the application object, so it sees the dialog's Show event without having
  // a pointer to a dialog that does not exist yet. It owns itself: it is created with new and goes
  // through deleteLater() once the action has run.
  class ShowFilter : public QObject {
   public:
    // The loop level is taken before the dialog opens, as the mark to compare with later. If it is
    // 0 here, the dialog's exec() raises it to 1.
    explicit ShowFilter(std::function<void(W*)> action)
        : m_action(std::move(action)), m_outerLoops(QThread::currentThread()->loopLevel()) {}

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      // The receiver first: events that worker threads post to the view
      // are theirs until delivered, so only a W's own events are read.
      auto* widget = qobject_cast<W*>(watched);
      // The type alone is not enough: a W shown without being modal has no loop of its own to wait
      // for, and the answer would be put off again and again.
      if (widget != nullptr && event->type() == QEvent::Show && widget->isModal()) {
        // Removed before the answer is scheduled, so a second dialog, or the same one shown again,
        // is not answered by this filter.
        qApp->removeEventFilter(this);
        AnswerInItsLoop(widget);
      }
      // False lets the event go on to its receiver; the filter only watches, and the dialog still
      // has to handle its own Show.
      return false;
    }

   private:
    void AnswerInItsLoop(W* widget) {
      // A zero timer runs at the next round of event processing, which may be one made inside
      // show(). The widget is the timer's context, so the call is dropped if the dialog is
      // destroyed first.
      QTimer::singleShot(0, widget, [this, widget] {
        // With an outer level of 0, a timer that fires during show() finds 0 <= 0 and arms itself
        // again; inside exec() it finds 1 > 0 and goes on to the action.
        if (QThread::currentThread()->loopLevel() <= m_outerLoops) {
          AnswerInItsLoop(widget);  // still inside show(): the loop has not begun
          return;
        }
        m_action(widget);
        // Deferred because this lambda and m_action still belong to the object; deleting it at
        // once would destroy the function while its caller is still running.
        deleteLater();
      });
    }

    std::function<void(W*)> m_action;
    int m_outerLoops;
  };
  // Returns at once; nothing happens until a modal W is shown. Whatever the action captures by
  // reference must still exist at that moment.
  qApp->installEventFilter(new ShowFilter(std::move(action)));
}

// ---------------------------------------------------------------------------

using QtDialogWindow = QtDialogFixture;

// session->Start() is left out on purpose here: the enabled button and the English texts are the
// state before start-up has looked for a controller or loaded a language.
TEST_F(QtDialogWindow, LooksLikeTheResourceBeforeInitialisation) {
  QtDialogView& view = session->view;
  EXPECT_EQ(view.minimumSize(), view.maximumSize()) << "the dialog must not be resizable";
  const Qt::WindowFlags flags = view.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(view.windowIcon().isNull()) << "the icon resource is not embedded";
  // The size in pixels is only fixed at 96 dpi, so on a display with another density this check is
  // skipped and the layout checks below have to do.
  if (view.logicalDpiY() == 96) {
    EXPECT_EQ(view.size(), QSize(410, 258));
  }

  // Top to bottom, inside the window, none covering another.
  const QWidget* order[] = {view.ProgressBar(), view.HintLabel(), view.SuccessLabel(),
                            view.UpdateButton()};
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_TRUE(view.rect().contains(order[i]->geometry())) << i;
    if (i > 0) {
      // QRect::bottom() is the last row inside the rectangle, top + height - 1: a control at 10
      // with height 20 ends at 29, and the next may begin directly below it at 30.
      EXPECT_LE(order[i - 1]->geometry().bottom(), order[i]->geometry().top()) << i;
    }
  }

  EXPECT_TRUE(view.UpdateButton()->isEnabled());
  EXPECT_EQ(view.UpdateButton()->text(), "USB_Update");
  // isHidden() reads the label's own state. isVisible() would also be false for a label that is
  // not hidden while its window has not been shown, so it could not tell the two apart.
  EXPECT_TRUE(view.SuccessLabel()->isHidden());
  EXPECT_EQ(view.SuccessLabel()->text(), "Updated successful!");
  EXPECT_TRUE(view.HintLabel()->text().startsWith(QString::fromUtf8("1.  手柄关机状态下")));
  EXPECT_FALSE(view.HintLabel()->text().contains('\r'));
  EXPECT_FALSE(view.HintLabel()->wordWrap());
  EXPECT_EQ(view.ProgressBar()->minimum(), 0);
  EXPECT_EQ(view.ProgressBar()->maximum(), 100);
}

// The calls nest and the depth never goes below zero. Traced: End at 0 stays 0, two Begins give 2,
// End gives 1 with the cursor still shown, End gives 0 and removes it, and the last End changes
// nothing. If the first End were counted as -1, a later Begin would show no cursor.
TEST_F(QtDialogWindow, WaitCursorStaysBalanced) {
  QtDialogView& view = session->view;
  auto cursorShown = [] { return QApplication::overrideCursor() != nullptr; };
  view.EndWaitCursor();  // identification ends it even when it never began
  EXPECT_FALSE(cursorShown());
  view.BeginWaitCursor();
  view.BeginWaitCursor();
  ASSERT_TRUE(cursorShown());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  view.EndWaitCursor();
  EXPECT_TRUE(cursorShown());
  view.EndWaitCursor();
  EXPECT_FALSE(cursorShown());
  view.EndWaitCursor();
  EXPECT_FALSE(cursorShown());
  EXPECT_EQ(view.WaitCursorDepth(), 0);
}

// ---------------------------------------------------------------------------

struct LanguageCase {
  // Becomes the last part of the test's name, so it must be unique within the list and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  const char* lang;
  const char* hintStart;
  // Counts '\n' characters and not lines: a value of 3 means a hint of four lines.
  int hintLineBreaks;
  const char* successText;
};
// GoogleTest finds this by argument type and uses it when it prints the parameter; without it the
// report would show the raw bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.lang;
}

class QtDialogStart : public QtDialogFixture, public ::testing::WithParamInterface<LanguageCase> {};

// The language must be set before Start(), and the texts are read only after WaitIdle(). The title
// is expected to be the same in each language; the hint and the success text come from the case.
TEST_P(QtDialogStart, WithoutControllerShowsTheIdleWindowInTheUsersLanguage) {
  SetLanguage(GetParam().lang);
  session->Start();
  ASSERT_TRUE(WaitIdle());
  QtDialogView& view = session->view;
  EXPECT_EQ(Title(view), kTitle);
  EXPECT_FALSE(view.UpdateButton()->isEnabled());
  EXPECT_TRUE(view.SuccessLabel()->isHidden());
  EXPECT_EQ(view.SuccessLabel()->text().toStdString(), GetParam().successText);
  EXPECT_EQ(view.ProgressBar()->value(), 0);
  const QString hint = view.HintLabel()->text();
  EXPECT_TRUE(hint.startsWith(QString::fromUtf8(GetParam().hintStart))) << hint.toStdString();
  EXPECT_FALSE(hint.contains('\r'));
  EXPECT_EQ(hint.count('\n'), GetParam().hintLineBreaks) << "the \\r\\n line breaks must survive";
  // Each text fits its control as drawn: measured in the control's font.
  for (QLabel* label : {view.HintLabel(), view.SuccessLabel()}) {
    // The 4000 by 4000 rectangle is far larger than the label, so it does not limit the
    // measurement, and without a word-wrap flag lines break only at '\n'. The result is the room
    // the text really needs, compared with the label's contents area so that a cut-off translation
    // fails here.
    const QSize needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignTop, label->text())
            .size();
    EXPECT_LE(needed.width(), label->contentsRect().width()) << label->text().toStdString();
    EXPECT_LE(needed.height(), label->contentsRect().height()) << label->text().toStdString();
  }
  // sizeHint() is the width the button asks for with its present caption and font; a larger value
  // than its real width would mean a clipped caption.
  EXPECT_LE(view.UpdateButton()->sizeHint().width(), view.UpdateButton()->width());
}

// Only the zh_CN case expects a translated success text; the others, zh_TW included, expect the
// English one next to a translated hint. A new translation of that text has to be entered here
// too.
INSTANTIATE_TEST_SUITE_P(
    QtLanguages, QtDialogStart,
    ::testing::Values(
        LanguageCase{"English", "en_US.UTF-8", "1. While the controller is off", 4,
                     "Updated successful!"},
        LanguageCase{"Chinese", "zh_CN.UTF-8", "1.  手柄关机状态下", 3, "更新成功！"},
        LanguageCase{"ChineseTaiwan", "zh_TW.UTF-8", "1. 在控制器關機狀態下", 3,
                     "Updated successful!"},
        LanguageCase{"German", "de_DE.UTF-8", "1. Halten Sie bei ausgeschaltetem", 5,
                     "Updated successful!"},
        LanguageCase{"Russian", "ru_RU.UTF-8", "1. На выключенном контроллере", 5,
                     "Updated successful!"},
        LanguageCase{"Japanese", "ja_JP.UTF-8", "1. コントローラーの電源を切った", 4,
                     "Updated successful!"},
        LanguageCase{"Spanish", "es_ES.UTF-8", "1. Con el mando apagado", 5, "Updated successful!"},
        LanguageCase{"BrazilianPortuguese", "pt_BR.UTF-8", "1. Com o controle desligado", 5,
                     "Updated successful!"},
        LanguageCase{"French", "fr_FR.UTF-8", "1. Manette éteinte", 5, "Updated successful!"},
        LanguageCase{"Polish", "pl_PL.UTF-8", "1. Przy wyłączonym kontrolerze", 5,
                     "Updated successful!"},
        LanguageCase{"Turkish", "tr_TR.UTF-8", "1. Kumanda kapalıyken", 5, "Updated successful!"},
        LanguageCase{"Korean", "ko_KR.UTF-8", "1. 컨트롤러가 꺼진 상태에서", 3,
                     "Updated successful!"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------

struct ControllerCase {
  const char* name;
  uint16_t product;
  // The title once identification is over. It equals kTitle for a product that gets no device
  // version in its caption, as in the 0x600D case.
  const char* finalTitle;
};
void PrintTo(const ControllerCase& c, std::ostream* os) {
  *os << c.name;
}

class QtDialogController : public QtDialogFixture,
                           public ::testing::WithParamInterface<ControllerCase> {};

// The title is read once before any event has been processed and again after identification, which
// shows that the new caption arrives through the event loop and not during Start().
TEST_P(QtDialogController, TitleAndButtonAfterIdentification) {
  ASSERT_TRUE(PlugSimulatedController(backend, GetParam().product));
  session->Start();
  QtDialogView& view = session->view;
  // The caption thread waits for the GUI thread, which has not run yet.
  EXPECT_EQ(Title(view), kTitle);
  // For 0x600D the expected title is already there, so this wait ends at once and proves little.
  // The same comparison after WaitIdle() is what shows that the title was left alone.
  EXPECT_TRUE(ProcessEventsUntil([&] { return Title(view) == GetParam().finalTitle; }))
      << Title(view);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Title(view), GetParam().finalTitle);
  EXPECT_TRUE(view.UpdateButton()->isEnabled());
  // No override cursor may remain: each wait cursor begun while identifying must have been ended
  // by now.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(QtProducts, QtDialogController,
                         ::testing::Values(ControllerCase{"P3025", 0x3025,
                                                          "Korvex Update v2.16 (Device: v1.9)"},
                                           ControllerCase{"P600D", 0x600D, "Korvex Update v2.16"}),
                         [](const ::testing::TestParamInfo<ControllerCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------

struct MessageRecord {
  // One call of the message box hook, kept as it came in. The thread is noted during the call
  // because it cannot be found out afterwards.
  std::string text;
  std::string caption;
  unsigned type;
  bool onGuiThread;
};

struct UpdateCase {
  const char* name;
  int confirmation;  // the answer to the OK/Cancel box
  UpdateExit exit;
  bool successShown;
  // The box types in the order they must appear. The whole list is compared, so an extra, missing
  // or swapped box fails the test.
  std::vector<unsigned> boxes;
};
void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class QtDialogUpdate : public QtDialogFixture, public ::testing::WithParamInterface<UpdateCase> {};

// The hooks are set before Start() so that no real dialog can open and block the test. The click
// leads to the chooser and the confirmation; WaitIdle() then runs events until the update is over,
// and only after that are the recorded values compared.
TEST_P(QtDialogUpdate, ThroughTheButton) {
  const UpdateCase& c = GetParam();
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  const std::string image = TempPath("firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));

  QtDialogView& view = session->view;
  std::vector<MessageRecord> boxes;
  std::string chooserDirectory, chooserFilter;
  bool chooserOnGui = false;
  bool buttonDisabledWhileWriting = false;
  int highestProgress = 0;
  view.SetFileChooserHook([&](const std::string& directory, const std::string& filter) {
    chooserDirectory = directory;
    chooserFilter = filter;
    chooserOnGui = OnGuiThread();
    return std::optional<std::string>(image);
  });
  view.SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned type) {
    boxes.push_back({text, caption, type, OnGuiThread()});
    // Only the OK/Cancel question gets the case's answer. The closing notice has just an OK
    // button, so it is answered with OK in both cases.
    return type == kBoxOkCancel ? c.confirmation : kAnswerOk;
  });
  view.SetChangedHook([&] {
    // The bar is back at 0 when the run is over, so the highest position has to be caught while it
    // happens. The disabled button is noted in the same way, and only while the bar is above 0, so
    // that the button being disabled before identification does not count.
    const int position = view.ProgressBar()->value();
    highestProgress = std::max(highestProgress, position);
    if (position > 0 && !view.UpdateButton()->isEnabled()) buttonDisabledWhileWriting = true;
  });

  session->Start();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(view.UpdateButton()->isEnabled());
  view.UpdateButton()->click();
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(session->dlg.LastExit(), c.exit);
  EXPECT_EQ(chooserDirectory, std::filesystem::current_path().string());
  EXPECT_EQ(chooserFilter, "File type(*.dat)|*.dat||");
  EXPECT_TRUE(chooserOnGui);
  std::vector<unsigned> types;
  for (const MessageRecord& box : boxes) {
    types.push_back(box.type);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_TRUE(box.onGuiThread) << box.text;
  }
  EXPECT_EQ(types, c.boxes);
  ASSERT_FALSE(boxes.empty());
  // The first box must name the version found in the chosen image, so the user confirms that image
  // and not just any update.
  EXPECT_NE(boxes.front().text.find("V1.6"), std::string::npos) << boxes.front().text;
  EXPECT_EQ(view.SuccessLabel()->isHidden(), !c.successShown);
  EXPECT_TRUE(view.UpdateButton()->isEnabled());
  EXPECT_EQ(view.ProgressBar()->value(), 0);
  if (c.exit == UpdateExit::Success) {
    EXPECT_EQ(boxes.back().text, "Updated successful!");
    EXPECT_TRUE(buttonDisabledWhileWriting);
    EXPECT_GE(highestProgress, 50);
    EXPECT_LE(highestProgress, 100);
  } else {
    // A cancelled run must not have moved the bar at all, not even for a moment that the final
    // value of 0 would hide.
    EXPECT_EQ(highestProgress, 0);
  }
}

// Confirmed sees the question and then the result notice; Cancelled ends at the question, so its
// list has one entry and the success label stays hidden.
INSTANTIATE_TEST_SUITE_P(
    QtAnswers, QtDialogUpdate,
    ::testing::Values(
        UpdateCase{"Confirmed", kAnswerOk, UpdateExit::Success, true, {kBoxOkCancel, kBoxOk}},
        UpdateCase{"Cancelled", kAnswerCancel, UpdateExit::Cancelled, false, {kBoxOkCancel}}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// An image that is a FIFO nobody writes: the click's open runs on the GUI
// thread, so an open that waited for a writer would freeze the window. It
// is refused at once, the reason in a box, and the controller gets nothing.
TEST_F(QtDialogWindow, FifoAsImageIsRefusedWithoutFreezingTheWindow) {
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  BlockingFile fifo(TempPath("image.fifo"));
  ASSERT_TRUE(fifo.Made());
  QtDialogView& view = session->view;
  std::vector<std::string> boxes;
  view.SetFileChooserHook([&](const std::string&, const std::string&) {
    return std::optional<std::string>(fifo.Path());
  });
  view.SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
    boxes.push_back(text);
    return kAnswerOk;
  });
  session->Start();
  ASSERT_TRUE(WaitIdle());
  // Identification after Start() has already sent requests. Clearing them only once the dialog is
  // idle makes the empty list checked at the end speak of the click alone.
  controller->ClearRequests();
  {
    // The watchdog lives only around the click, so Fired() tells about an open on this thread and
    // not about the wait that follows the block.
    ReleaseAfter watchdog(fifo, 5000);
    view.UpdateButton()->click();
    EXPECT_FALSE(watchdog.Fired()) << "the window's thread waited in the open";
  }
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(boxes.size(), 1u);
  // U+2068 and U+2069 are the Unicode isolate marks around the path: they keep a path with
  // right-to-left letters from reordering the sentence. A search for the plain text without them
  // would not match.
  EXPECT_NE(boxes[0].find("Cannot open \u2068" + fifo.Path() +
                          "\u2069: it is not a regular file but a FIFO"),
            std::string::npos)
      << boxes[0];
  EXPECT_TRUE(controller->Requests().empty());
  EXPECT_TRUE(view.UpdateButton()->isEnabled());
}

// A signed image: who signed it, then that it is older than the
// controller's firmware, each in a box of its own before the
// confirmation. An unsigned one, while a key is trusted: the real question
// box, whose Enter answers No, and nothing reaches the controller.
TEST_F(QtDialogWindow, SignerIsNamedAndTheUnsignedQuestionDefaultsToNo) {
  if (!MinisignAvailable()) GTEST_SKIP() << "the minisign program is not installed";
  ThrowawayKey maker(TempPath("secret"), "maker");
  ASSERT_TRUE(maker.Made());
  maker.InstallInto(TempPath("keys"), "Korvex.pub");
  // The dialog is pointed at the temporary folder, so the result does not depend on keys installed
  // on the machine. The name expected in the first box is that of the file Korvex.pub, not the
  // key's own label "maker".
  session->dlg.SetKeyFolders({TempPath("keys")});
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  const std::string image = TempPath("fw.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
  ASSERT_TRUE(maker.Sign(image));
  QtDialogView& view = session->view;
  view.SetFileChooserHook(
      [&](const std::string&, const std::string&) { return std::optional<std::string>(image); });
  std::vector<std::string> boxes;
  view.SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned type) {
    boxes.push_back(text);
    // Only the low four bits are compared, so an OK/Cancel question with further flags set is
    // still recognised. Notices get OK, which lets the run pass the signer and the older version
    // and stop at the confirmation: three boxes in all.
    return (type & 0xF) == kBoxOkCancel ? kAnswerCancel : kAnswerOk;
  });
  session->Start();
  ASSERT_TRUE(WaitIdle());
  view.UpdateButton()->click();
  ASSERT_TRUE(WaitIdle());
  // The emulated controller holds v1.9: the image is named as older, in a
  // box of its own too.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].rfind("Signed by Korvex (key ", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1], "V1.6 is older than the controller's v1.9");
  EXPECT_EQ(boxes[2], "firmware V1.6");

  // The signature is a file beside the image, named after it with .minisig added. Removing it
  // makes the very same bytes an unsigned image.
  std::filesystem::remove(image + ".minisig");
  // Without a hook the view opens its real QMessageBox, which is needed here because the default
  // button is what is being tested.
  view.SetMessageBoxHook(nullptr);
  QString question;
  WhenModalAppears<QMessageBox>([&](QMessageBox* box) {
    question = box->text();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The key goes straight to the box and needs no keyboard focus. A Return that no child handles
    // presses the dialog's default button, so the outcome shows which button that is.
    QCoreApplication::sendEvent(box, &enter);
  });
  controller->ClearRequests();
  view.UpdateButton()->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(question.startsWith("This image is not signed by the maker"))
      << question.toStdString();
  EXPECT_EQ(session->dlg.LastCommandOutcome(), UpdateCommandOutcome::UnsignedDeclined);
  EXPECT_TRUE(controller->Requests().empty());
  EXPECT_TRUE(view.UpdateButton()->isEnabled());
}

// ---------------------------------------------------------------------------

enum class CloseBy { Button, Escape };

struct CloseCase {
  const char* name;
  CloseBy by;
  bool updating;
  // Idle cases hold kAnswerCancel although no question is expected: if one were asked after all,
  // Cancel would keep the window open and the case would fail.
  int answer;  // to the question, when asked
  bool closes;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class QtDialogClose : public QtDialogFixture, public ::testing::WithParamInterface<CloseCase> {};

// Each way of closing is tried idle and during an update. The question must come only in the
// second case, exactly once, and its answer alone decides whether the window stays.
TEST_P(QtDialogClose, AsksBeforeClosingOnlyDuringAnUpdate) {
  const CloseCase& c = GetParam();
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  // Slow enough that the update is still running when the window is asked
  // to close, however the machine is loaded: a whole fast update can pass
  // within one round of event processing, the bar back at 0.
  controller->SetReplyDelay(2);
  const std::string image = TempPath("firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
  QtDialogView& view = session->view;
  std::vector<std::string> questions;
  view.SetFileChooserHook(
      [&](const std::string&, const std::string&) { return std::optional<std::string>(image); });
  view.SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned type) {
    // Everything that belongs to the normal course of the update is answered with OK: boxes
    // without the OK/Cancel pair, and the confirmation, known by the image's version V1.6. What
    // remains is recorded as the closing question.
    if ((type & kBoxButtonsMask) != kBoxOkCancel || text.find("V1.6") != std::string::npos)
      return kAnswerOk;
    questions.push_back(text + "|" + caption);
    return c.answer;
  });
  session->Start();
  ASSERT_TRUE(WaitIdle());
  // The window must really be visible first; otherwise the check that closing hid it would hold
  // without anything having been closed.
  view.show();
  ASSERT_TRUE(view.isVisible());
  if (c.updating) {
    view.UpdateButton()->click();
    // A bar above 0 shows that the worker is writing, and g_bUpdating that the dialog counts as
    // busy. Closing earlier would test the idle case under the wrong name.
    ASSERT_TRUE(ProcessEventsUntil([&] { return view.ProgressBar()->value() > 0; }));
    ASSERT_NE(g_bUpdating, 0u);
  }

  if (c.by == CloseBy::Button) {
    view.close();  // what the window's close button asks for
  } else {
    // Escape arrives as a key press and not as a close request, so it takes another way into the
    // dialog and needs a case of its own.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
  }
  EXPECT_EQ(view.isVisible(), !c.closes);
  const std::vector<std::string> expected =
      c.updating ? std::vector<std::string>{"The new firmware is updating,and it is turned off|" +
                                            std::string(kTitle)}
                 : std::vector<std::string>{};
  EXPECT_EQ(questions, expected);
  if (c.updating) {
    // Kept or closed, the worker goes on; here it may finish.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(session->dlg.LastExit(), UpdateExit::Success);
  }
}

INSTANTIATE_TEST_SUITE_P(
    QtCloseRequests, QtDialogClose,
    ::testing::Values(
        CloseCase{"IdleButton", CloseBy::Button, false, kAnswerCancel, true},
        CloseCase{"IdleEscape", CloseBy::Escape, false, kAnswerCancel, true},
        CloseCase{"UpdatingButtonCancel", CloseBy::Button, true, kAnswerCancel, false},
        CloseCase{"UpdatingEscapeCancel", CloseBy::Escape, true, kAnswerCancel, false},
        CloseCase{"UpdatingButtonOk", CloseBy::Button, true, kAnswerOk, true},
        CloseCase{"UpdatingEscapeOk", CloseBy::Escape, true, kAnswerOk, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Esc in the controller's finishing wait (the bar full, the busy flag
// already clear) asks the real question; Enter keeps the window and the
// update, which sends its finish command.
TEST_F(QtDialogWindow, EscapeInTheFinishingWaitAsksAndEnterGoesOnUpdating) {
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
  SetProtocolSleepHook([&](uint32_t ms) {
    // The hook is called for other waits too. Only the one as long as the finish delay is held;
    // the rest return at once, or the update would never get this far.
    if (ms != GetProtocolTiming().finishDelayMs) return;
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    // The predicate guards against a wake-up without a release and against a release that came
    // before the wait. The mutex is free while waiting, which lets the test read waiting.
    changed.wait(lock, [&] { return released; });
  });
  const std::string image = TempPath("firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
  QtDialogView& view = session->view;
  view.SetFileChooserHook(
      [&](const std::string&, const std::string&) { return std::optional<std::string>(image); });
  const auto answerOk = [](const std::string&, const std::string&, unsigned) { return kAnswerOk; };
  view.SetMessageBoxHook(answerOk);
  session->Start();
  ASSERT_TRUE(WaitIdle());
  view.show();
  view.UpdateButton()->click();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    std::lock_guard lock(mutex);
    return waiting;
  }));

  // From here the real box opens, so its text, icon and default button can be checked. The
  // confirmation before the update had to be answered by the hook, as no one was there to press
  // its button.
  view.SetMessageBoxHook({});
  QString question;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenModalAppears<QMessageBox>([&](QMessageBox* box) {
    question = box->text();
    icon = box->icon();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
  });
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Does not return until the question is closed, since the box runs its own loop inside this
  // call. The action armed above is what ends it, so it has to be armed first.
  QCoreApplication::sendEvent(&view, &escape);
  EXPECT_EQ(question.toStdString(), "The new firmware is updating,and it is turned off");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_TRUE(view.isVisible()) << "Enter must keep the window and the update";

  // Put back while the worker is still held: the success notice follows the release, and as a real
  // box it would wait for an answer that nobody gives.
  view.SetMessageBoxHook(answerOk);
  {
    std::lock_guard lock(mutex);
    // Set under the mutex that the worker's wait uses; otherwise the change could fall between its
    // check of released and its going to sleep, and the notification would be lost.
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(controller->Finished());
  EXPECT_EQ(session->dlg.LastExit(), UpdateExit::Success);
}

// ---------------------------------------------------------------------------

using QtDialogThreads = QtDialogFixture;

// Every call a worker makes waits until the GUI thread has carried it out.
TEST_F(QtDialogThreads, WorkerCallsBlockUntilTheGuiThreadRunsThem) {
  session->Start();
  ASSERT_TRUE(WaitIdle());
  QtDialogView& view = session->view;
  struct Case {
    const char* name;
    std::function<void()> call;
    // Must be false before the call and true after it. The cases share one dialog and run in
    // order, so each has to ask for a state that the earlier ones did not leave: the bar goes from
    // 0 to 42 and then, from 250, to the limit of 100.
    std::function<bool()> applied;
  };
  const Case cases[] = {
      {"title", [] { g_pUpdateDlg->SetWindowText("From a worker (Device: v1.0)\n"); },
       [&] { return Title(view) == "From a worker (Device: v1.0)"; }},
      {"button", [] { g_pUpdateButton->EnableWindow(true); },
       [&] { return view.UpdateButton()->isEnabled(); }},
      {"progress", [] { g_pProgressBar->SetPos(42); },
       [&] { return view.ProgressBar()->value() == 42; }},
      {"progress above the range", [] { g_pProgressBar->SetPos(250); },
       [&] { return view.ProgressBar()->value() == 100; }},
      {"success label", [] { g_pSuccessLabel->ShowWindow(true); },
       [&] { return !view.SuccessLabel()->isHidden(); }},
      {"instructions", [] { g_pHintLabel->SetWindowText("a\r\nb"); },
       [&] { return view.HintLabel()->text() == "a\nb"; }},
      {"wait cursor", [&] { view.BeginWaitCursor(); },
       [] { return QApplication::overrideCursor() != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This may leave the test early because no thread exists yet. Once the worker runs, only
    // EXPECT is used: returning with a std::thread not yet joined would end the whole program.
    ASSERT_FALSE(c.applied());
    std::atomic<bool> started{false}, done{false};
    std::thread worker([&] {
      started = true;
      c.call();
      done = true;
    });
    while (!started) std::this_thread::yield();
    // started only says that the thread is running, not that it has reached its call. The pause
    // gives it time to get there, so that an unfinished call means a blocked one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the worker went on before the GUI thread ran its call";
    EXPECT_FALSE(c.applied()) << "the call ran on the worker";
    // Joining without running events first would be a deadlock: the worker waits for the GUI
    // thread, and the GUI thread for the worker.
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(c.applied());
  }
  // Balances the BeginWaitCursor of the last case. The override cursor belongs to the application
  // and not to the view, so it would otherwise carry over into the next test.
  view.EndWaitCursor();
}

// Opens the real box for each type and way of answering. Escape and closing give Cancel where
// there is a Cancel button; with OK alone they give OK, since QMessageBox treats its only button
// as the escape button.
TEST_F(QtDialogThreads, RealMessageBoxAnswers) {
  QtDialogView& view = session->view;
  struct Case {
    unsigned type;
    const char* action;
    int answer;
    bool fromWorker;
  };
  const Case cases[] = {
      {kBoxOkCancel, "ok", kAnswerOk, false},
      {kBoxOkCancel, "cancel", kAnswerCancel, false},
      {kBoxOkCancel, "escape", kAnswerCancel, false},
      {kBoxOkCancel, "close", kAnswerCancel, false},
      {kBoxOk, "ok", kAnswerOk, false},
      {kBoxOk, "escape", kAnswerOk, false},
      {kBoxOk, "close", kAnswerOk, false},
      {kBoxOkCancel, "cancel", kAnswerCancel, true},
      {kBoxOk, "ok", kAnswerOk, true},
      {kBoxOkCancel, "enter", kAnswerOk, false},
      // The question whose safe answer is Cancel: Enter gives Cancel.
      {kBoxOkCancel | kBoxWarning | kBoxCancelDefault, "enter", kAnswerCancel, false},
      {kBoxOkCancel | kBoxWarning | kBoxCancelDefault, "ok", kAnswerOk, false},
  };
  for (const Case& c : cases) {
    const bool warning = (c.type & kBoxIconMask) == kBoxWarning;
    SCOPED_TRACE(std::string(c.action) + (c.fromWorker ? " from a worker" : "") +
                 (c.type == kBoxOk ? " kBoxOk" : " kBoxOkCancel") + (warning ? " warning" : ""));
    QString title, text;
    int buttons = 0;
    bool ownedByDialog = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Armed anew for each case, because the filter serves one dialog only. The action reads the
    // box's properties before answering, as the box is gone once MessageBox returns.
    WhenModalAppears<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      buttons = static_cast<int>(box->buttons().size());
      ownedByDialog = box->parentWidget() == &view;
      icon = box->icon();
      const std::string action = c.action;
      if (action == "enter") {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
      } else if (action == "ok") {
        box->button(QMessageBox::Ok)->click();
      } else if (action == "cancel") {
        box->button(QMessageBox::Cancel)->click();
      } else if (action == "escape") {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &escape);
      } else {
        box->close();
      }
    });
    // 0 stands for "no answer yet". That works because neither kAnswerOk nor kAnswerCancel is 0;
    // the wait for the worker below relies on it.
    std::atomic<int> answer{0};
    if (c.fromWorker) {
      // The worker only asks; the box itself has to be run by the GUI thread, which is why events
      // are processed here until the answer has come back.
      std::thread worker([&] { answer = view.MessageBox("line 1\r\nline 2", kTitle, c.type); });
      EXPECT_TRUE(ProcessEventsUntil([&] { return answer.load() != 0; }));
      worker.join();
    } else {
      answer = view.MessageBox("line 1\r\nline 2", kTitle, c.type);
    }
    EXPECT_EQ(answer.load(), c.answer);
    EXPECT_EQ(title, kTitle);
    // The text goes in with "\r\n" and must reach the box with "\n" alone.
    EXPECT_EQ(text, "line 1\nline 2");
    EXPECT_EQ(buttons, (c.type & kBoxButtonsMask) == kBoxOk ? 1 : 2);
    EXPECT_TRUE(ownedByDialog);
    EXPECT_EQ(icon, warning ? QMessageBox::Warning : QMessageBox::NoIcon);
  }
}

// The catalog's offer: "Yes" (the default, Enter) and "No, choose a file"
// (Escape), on the dialog.
TEST_F(QtDialogThreads, CatalogOfferSaysYesOrNoChooseAFile) {
  QtDialogView& view = session->view;
  for (const char* action : {"enter", "escape", "no"}) {
    SCOPED_TRACE(action);
    QStringList labels;
    bool ownedByDialog = false;
    WhenModalAppears<QMessageBox>([&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) labels.push_back(button->text());
      ownedByDialog = box->parentWidget() == &view;
      const std::string what = action;
      if (what == "no") {
        // The button is looked up by its text, since a caption of its own does not say which
        // standard button, if any, lies behind it.
        for (QAbstractButton* button : box->buttons()) {
          if (button->text() == "No, choose a file") button->click();
        }
        return;
      }
      QKeyEvent key(QEvent::KeyPress, what == "enter" ? Qt::Key_Return : Qt::Key_Escape,
                    Qt::NoModifier);
      QCoreApplication::sendEvent(box, &key);
    });
    const int answer =
        view.AskUseCatalogImage("Firmware V2.0 is available from Maker: use it?", kTitle);
    EXPECT_EQ(answer, std::string(action) == "enter" ? kAnswerOk : kAnswerCancel);
    // Sorted so that the comparison does not depend on the order in which the box lists its
    // buttons.
    labels.sort();
    EXPECT_EQ(labels, QStringList({"No, choose a file", "Yes"}));
    EXPECT_TRUE(ownedByDialog);
  }
}

// The three bytes written are no firmware image: the chooser must hand back the path without
// reading the file. The space in the name checks that the path survives the trip whole.
TEST_F(QtDialogThreads, RealFileChooserStartsInTheDirectoryWithTheImageFilter) {
  QtDialogView& view = session->view;
  const std::string image = TempPath("new firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, {1, 2, 3}));
  const std::string directory = std::filesystem::path(image).parent_path().string();
  for (bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    QString shownDirectory;
    QStringList filters;
    WhenModalAppears<QFileDialog>([&](QFileDialog* dialog) {
      shownDirectory = dialog->directory().absolutePath();
      filters = dialog->nameFilters();
      if (choose) {
        dialog->selectFile(QString::fromStdString(image));
        // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable,
        // and being virtual it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Open button does
      } else {
        dialog->reject();
      }
    });
    const std::optional<std::string> chosen =
        view.ChooseImageFile(directory, LoadLangText(kTextFileType) + kFileFilterPattern);
    EXPECT_EQ(shownDirectory.toStdString(), directory);
    // The filter goes in as a name and a pattern separated by bars, as in "File
    // type(*.dat)|*.dat||"; Qt must be given just the name part, which already holds the pattern
    // in brackets.
    EXPECT_EQ(filters, QStringList{"File type(*.dat)"});
    // Cancelling gives an empty optional and not an empty string, so the caller can tell "nothing
    // chosen" from a path.
    EXPECT_EQ(chosen, choose ? std::optional<std::string>(image) : std::nullopt);
  }
}

// ---------------------------------------------------------------------------

using QtDialogEvents = QtDialogFixture;

TEST_F(QtDialogEvents, UnplugAndReplugReachTheDialogThroughTheEventLoop) {
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  session->Start();
  QtDialogView& view = session->view;
  const std::string withVersion = "Korvex Update v2.16 (Device: v1.9)";
  ASSERT_TRUE(ProcessEventsUntil([&] { return Title(view) == withVersion; }));
  ASSERT_TRUE(WaitIdle());

  ASSERT_TRUE(backend.Unplug(kSimulatedPath));
  // Button and title are awaited together: they may change in separate rounds of events, and
  // checking one as soon as the other had changed could fail by timing.
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return !view.UpdateButton()->isEnabled() && Title(view) == kTitle;
  })) << Title(view);

  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return view.UpdateButton()->isEnabled() && Title(view) == withVersion;
  })) << Title(view);
}

// The emulated controller starts the firmware it was given, as a real one
// does: it leaves after its finish answer and comes back with the new
// version, which the title then shows. A second update in the same window
// finds every block written and only compares.
TEST_F(QtDialogEvents, AfterAnUpdateTheTitleShowsTheNewVersionAndASecondUpdateCompares) {
  const auto controller = PlugSimulatedController(backend, kProductReportsVersion);
  ASSERT_TRUE(controller);
  const std::string image = TempPath("firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage()));
  QtDialogView& view = session->view;
  std::vector<std::string> boxes;
  view.SetFileChooserHook(
      [&](const std::string&, const std::string&) { return std::optional<std::string>(image); });
  view.SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
    boxes.push_back(text);
    return kAnswerOk;
  });
  session->Start();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return Title(view) == std::string(kTitle) + " (Device: v1.9)";
  })) << Title(view);
  ASSERT_TRUE(WaitIdle());

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "first update" : "second update");
    boxes.clear();
    // Taken before the click, as the mark for the wait at the end of the round. In the second
    // round the title already reads v1.6, so only a new open shows that anything has happened
    // since.
    const size_t opens = backend.OpenCount(kSimulatedPath);
    view.UpdateButton()->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(session->dlg.LastExit(), UpdateExit::Success);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Updated successful!");
    EXPECT_EQ(session->dlg.LastRunBlocksWritten() == 0, round == 2)
        << session->dlg.LastRunBlocksWritten() << " of " << session->dlg.LastRunBlocksCompared();
    // Identified again once it came back: its new version in the title.
    EXPECT_TRUE(ProcessEventsUntil([&] {
      return backend.OpenCount(kSimulatedPath) > opens &&
             Title(view) == std::string(kTitle) + " (Device: v1.6)" &&
             view.UpdateButton()->isEnabled() && session->dlg.RunningThreads() == 0;
    })) << Title(view);
  }
}

// The refusal is set before Start(), so the very first identification meets it. One hint must
// come, naming the device path, and the button stays disabled because the controller could not be
// opened.
TEST_F(QtDialogEvents, AccessAdviceIsGivenOncePerProblem) {
  std::vector<std::string> hints;
  session->SetAccessHintSink([&](const std::string& hint) { hints.push_back(hint); });
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  backend.SetOpenRefused(kSimulatedPath, HidOpenError::AccessDenied);
  session->Start();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_NE(hints[0].find(kSimulatedPath), std::string::npos) << hints[0];
  EXPECT_FALSE(session->view.UpdateButton()->isEnabled());

  // Each rescan fails the same way; the advice is not repeated.
  for (int i = 0; i < 2; ++i) {
    const size_t opens = backend.OpenCount(kSimulatedPath);
    backend.QueueNodesChanged();
    // A refused open is counted too, so a higher count proves that the rescan really tried again.
    // Without this wait the hint count could stay at 1 simply because nothing had run yet.
    ASSERT_TRUE(ProcessEventsUntil([&] { return backend.OpenCount(kSimulatedPath) > opens; }));
  }
  EXPECT_EQ(hints.size(), 1u);
}

}  // namespace
