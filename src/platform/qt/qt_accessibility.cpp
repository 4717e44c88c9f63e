/*
 * Gives Qt special accessible objects for two kinds of widget, which a factory recognises by an
 * object name or a dynamic property. Announcements go through a zero-sized child of the window,
 * whose accessible name becomes the text. Marked windows list just the child widgets that are not
 * hidden. Name and property must be set before Qt first asks for the widget's accessible object,
 * because Qt keeps the one it gets.
 */
#include "platform/qt/qt_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

const char* const kStatusName = "korvex_screen_reader_status";
const char* const kHidesHidden = "korvexHidesHiddenChildren";

// A status bar whose name is the last text said.
class StatusAccessible : public QAccessibleWidget {
 public:
  explicit StatusAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StatusBar) {}
  QAccessible::State state() const override {
    // Never on screen, yet not to be skipped as invisible.
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = false;
    state.offscreen = false;
    return state;
  }
};

// A window whose children are those shown: Qt lists hidden ones too, and
// a screen reader reads out "Updated successful!" that no one sees.
class ShownChildrenAccessible : public QAccessibleWidget {
 public:
  explicit ShownChildrenAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Dialog) {}

  // This, child and indexOfChild all count in the list that Shown builds afresh, so they agree,
  // but an index shifts when a sibling is shown or hidden. With A, a hidden B, and C, the index of
  // C is 1.
  int childCount() const override { return static_cast<int>(Shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // An object that is not a widget casts to null, which is not in the list, so the answer is -1.
    return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QObject* object : widget()->children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child == nullptr || child->isWindow()) continue;
      // Not the same as !isVisible(): when the window itself is hidden, children that were not
      // hidden on their own still count.
      if (child->isHidden()) continue;
      shown.append(child);
    }
    return shown;
  }
};

// Returning null leaves the object to Qt's other factories; an object returned here belongs to Qt.
QAccessibleInterface* Factory(const QString& /*className*/, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->objectName() == QLatin1String(kStatusName)) return new StatusAccessible(widget);
  if (widget->property(kHidesHidden).toBool()) return new ShownChildrenAccessible(widget);
  return nullptr;
}

}  // namespace

void InstallQtAccessibility() {
  // The static's initialiser runs once, so the functions below can call this freely without adding
  // the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

QWidget* ScreenReaderStatus(QWidget* window) {
  InstallQtAccessibility();
  // Direct children only, so that the status widget of a nested window is not taken for this
  // one's.
  if (auto* status =
          window->findChild<QWidget*>(QLatin1String(kStatusName), Qt::FindDirectChildrenOnly)) {
    return status;
  }
  auto* status = new QWidget(window);
  status->setObjectName(QLatin1String(kStatusName));
  status->setGeometry(0, 0, 0, 0);
  status->setFocusPolicy(Qt::NoFocus);
  // A child added to a window already on screen stays hidden until shown, and Shown would then
  // drop it from a marked window. Its zero size keeps it out of sight.
  status->show();
  return status;
}

void AnnounceToScreenReader(QWidget* window, const QString& text) {
  QWidget* status = ScreenReaderStatus(window);
  if (status->accessibleName() != text) {
    status->setAccessibleName(text);  // raises NameChanged
  } else {
    // The same text again is still news (a second update).
    QAccessibleEvent event(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  // Sent in addition to the name change, on Qt versions that have this event.
  QAccessibleAnnouncementEvent event(status, text);
  QAccessible::updateAccessibility(&event);
#endif
}

void HideHiddenChildrenFromScreenReaders(QWidget* window) {
  InstallQtAccessibility();
  window->setProperty(kHidesHidden, true);
}
