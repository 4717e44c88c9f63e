// The Qt dialog as a screen reader sees it through QAccessible: the names
// and roles of what the window shows (and not of what it hides), the bar's
// value, what an update announces and which events it raises, and the
// keyboard. Qt raises accessibility events only with its AT-SPI bridge
// up, so CTest runs these through with-atspi.sh (a display and a D-Bus
// session), not offscreen.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/spoken_texts.h"
#include "image_builder.h"
#include "platform/qt/qt_accessibility.h"
#include "qt_fixture.h"
#include "sim/sim_presets.h"

namespace {

struct Seen {
  QAccessible::Role role;
  QString name;
};

// The window's accessible children, in order.
std::vector<Seen> Children(QWidget& window) {
  std::vector<Seen> children;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (child == nullptr) continue;
    EXPECT_EQ(root->indexOfChild(child), i);
    children.push_back({child->role(), child->text(QAccessible::Name)});
  }
  return children;
}

bool Has(const std::vector<Seen>& children, QAccessible::Role role, const QString& name) {
  for (const Seen& child : children) {
    if (child.role == role && child.name == name) return true;
  }
  return false;
}

// Every accessibility event raised while it lives: its type, the object's
// role and name (as it is when the event is raised).
class EventRecorder {
 public:
  struct Event {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
    QString boxText;  // the message box's text, for a box's events
  };
  EventRecorder() {
    s_events = &m_events;
    // Qt raises events only once its AT-SPI bridge has found the bus
    // (with-atspi.sh), a moment after the start.
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
      QAccessibleInterface* iface = event->accessibleInterface();
      if (iface == nullptr || s_events == nullptr) return;
      auto* box = qobject_cast<QMessageBox*>(event->object());
      s_events->push_back({event->type(), iface->role(), iface->text(QAccessible::Name),
                           box != nullptr ? box->text() : QString()});
    });
  }
  ~EventRecorder() {
    QAccessible::installUpdateHandler(nullptr);
    s_events = nullptr;
  }
  std::vector<QString> NamesOf(QAccessible::Event type, QAccessible::Role role) const {
    std::vector<QString> names;
    for (const Event& event : m_events) {
      if (event.type == type && event.role == role) names.push_back(event.name);
    }
    return names;
  }
  const std::vector<Event>& Events() const { return m_events; }
  static bool Active() { return QAccessible::isActive(); }

 private:
  static inline std::vector<Event>* s_events = nullptr;
  std::vector<Event> m_events;
};

struct A11yCase {
  const char* name;
  const char* lang;
  const char* barName;
  const char* successLabel;
};
void PrintTo(const A11yCase& c, std::ostream* os) {
  *os << c.lang;
}

class QtAccessibility : public QtDialogFixture, public ::testing::WithParamInterface<A11yCase> {
 protected:
  void SetUp() override {
    SetLanguage(GetParam().lang);
    // The view takes the bar's name in the user's language when it is made.
    session.reset();
    session = std::make_unique<QtDialogSession>(backend);
    session->dlg.SetLogDirectory(TempPath(""));
  }
};

TEST_P(QtAccessibility, EveryShownControlHasANameAndRoleAndTheHiddenLabelIsNotInTheTree) {
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  session->Start();
  ASSERT_TRUE(WaitIdle());
  QtDialogView& view = session->view;
  view.show();
  const QString barName = QString::fromUtf8(GetParam().barName);

  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Dialog);
  EXPECT_TRUE(window->text(QAccessible::Name).startsWith("Korvex Update v2.16"));
  const std::vector<Seen> children = Children(view);
  EXPECT_TRUE(Has(children, QAccessible::ProgressBar, barName));
  EXPECT_TRUE(Has(children, QAccessible::PushButton, "USB_Update"));
  EXPECT_TRUE(Has(children, QAccessible::StaticText, view.HintLabel()->text()));
  EXPECT_TRUE(Has(children, QAccessible::StatusBar, ""));
  for (const Seen& child : children) {
    EXPECT_NE(child.name, QString::fromUtf8(GetParam().successLabel))
        << "the hidden success label is read out";
    if (child.role != QAccessible::StatusBar) {
      EXPECT_FALSE(child.name.isEmpty()) << child.role;
    }
  }

  // The bar's value as a screen reader reads it.
  view.GetProgressBar()->SetPos(40);
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(view.ProgressBar());
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
  EXPECT_EQ(bar->valueInterface()->minimumValue().toInt(), 0);
  EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);
  view.GetProgressBar()->SetPos(0);

  // Shown, the label joins the tree.
  view.GetDlgItem(IDC_SUCCESS_LABEL)->ShowWindow(true);
  EXPECT_TRUE(
      Has(Children(view), QAccessible::StaticText, QString::fromUtf8(GetParam().successLabel)));
}

// A whole update with the real message boxes answered from the event loop:
// each phase and quarter is announced once through the status object, the
// result box raises an alert, and the keyboard is back on the button after
// each box.
TEST_P(QtAccessibility, AnUpdateAnnouncesItsPhasesAndQuartersOnceAndItsResultAsAnAlert) {
  ASSERT_TRUE(PlugSimulatedController(backend, kProductReportsVersion));
  const std::string image = TempPath("firmware.dat");
  ASSERT_TRUE(WriteFileBytes(image, BuildSampleImage(16 * 1024, 8 * 1024)));
  QtDialogView& view = session->view;
  view.SetFileChooserHook(
      [&](const std::string&, const std::string&) { return std::optional<std::string>(image); });
  session->Start();
  ASSERT_TRUE(WaitIdle());
  view.show();
  QApplication::setActiveWindow(&view);
  EXPECT_EQ(view.focusWidget(), view.UpdateButton()) << "the keyboard starts on the button";

  EventRecorder recorder;
  ASSERT_TRUE(recorder.Active()) << "no accessibility bus: run through with-atspi.sh";
  std::vector<QString> boxes;
  std::vector<bool> focusOnButtonAfterBox;
  std::function<void()> answerBoxes;
  answerBoxes = [&] {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      boxes.push_back(box->text());
      // Answered from the keyboard: Enter on its default button, OK.
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(box, &enter);
      if (box->text() == "Updated successful!") {
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start();
  };
  answerBoxes();
  // Space on the focused button starts the update, as a click would.
  QKeyEvent spaceDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(view.UpdateButton(), &spaceDown);
  QApplication::sendEvent(view.UpdateButton(), &spaceUp);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return !boxes.empty() && boxes.back() == "Updated successful!"; }, 60000))
      << "boxes seen: " << boxes.size();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.UpdateButton()->isEnabled(); }));
  ProcessEventsUntil([&] { return QApplication::activeModalWidget() == nullptr; });

  std::vector<QString> expected;
  for (FlashPhase phase :
       {FlashPhase::Comparing, FlashPhase::Writing, FlashPhase::Verifying, FlashPhase::Finishing}) {
    expected.push_back(QString::fromStdString(PhaseAnnouncement(phase)));
  }
  for (int percent : {25, 50, 75, 100}) {
    expected.push_back(QString::fromStdString(ProgressAnnouncement(percent)));
  }
  std::vector<QString> said = recorder.NamesOf(QAccessible::NameChanged, QAccessible::StatusBar);
  std::sort(said.begin(), said.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(said, expected) << "each phase and quarter once, nothing else";

  // The result's box raises an alert with its text.
  int resultAlerts = 0;
  for (const EventRecorder::Event& event : recorder.Events()) {
    if (event.type == QAccessible::Alert && event.boxText == "Updated successful!") {
      ++resultAlerts;
    }
  }
  EXPECT_EQ(resultAlerts, 1);
  // The bar's value was told as it moved.
  EXPECT_FALSE(recorder.NamesOf(QAccessible::ValueChanged, QAccessible::ProgressBar).empty());

  EXPECT_EQ(view.focusWidget(), view.UpdateButton()) << "the keyboard is back on the button";
  EXPECT_TRUE(
      Has(Children(view), QAccessible::StaticText, QString::fromUtf8(GetParam().successLabel)));
}

TEST_P(QtAccessibility, EnterAnywhereInTheWindowPressesTheButton) {
  QtDialogView& view = session->view;
  int clicks = 0;
  view.SetUpdateClickedHandler([&] { ++clicks; });
  view.show();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&view, &enter);
  EXPECT_EQ(clicks, 1);
  // The button is the window's only stop for Tab.
  EXPECT_EQ(view.UpdateButton()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  for (QWidget* other :
       {static_cast<QWidget*>(view.ProgressBar()), static_cast<QWidget*>(view.HintLabel()),
        static_cast<QWidget*>(view.SuccessLabel())}) {
    EXPECT_EQ(other->focusPolicy() & Qt::TabFocus, 0) << other->metaObject()->className();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, QtAccessibility,
    ::testing::Values(A11yCase{"English", "en_US.UTF-8", "Update progress", "Updated successful!"},
                      A11yCase{"Chinese", "zh_CN.UTF-8", "更新进度", "更新成功！"}),
    [](const ::testing::TestParamInfo<A11yCase>& info) { return std::string(info.param.name); });

// The helper other windows use: each call says its text once, the same
// text again included.
TEST(QtAnnounce, EachCallRaisesOneNameChangeWithTheText) {
  QWidget window;
  ScreenReaderStatus(&window);
  EventRecorder recorder;
  ASSERT_TRUE(recorder.Active()) << "no accessibility bus: run through with-atspi.sh";
  AnnounceToScreenReader(&window, "one");
  AnnounceToScreenReader(&window, "one");
  AnnounceToScreenReader(&window, "two");
  EXPECT_EQ(recorder.NamesOf(QAccessible::NameChanged, QAccessible::StatusBar),
            (std::vector<QString>{"one", "one", "two"}));
}

}  // namespace
