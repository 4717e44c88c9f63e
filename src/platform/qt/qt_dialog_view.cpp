/*
 * Shows the update dialog and lets code on any thread drive it. Changes to the controls and the
 * title, the modal boxes and the file chooser go through RunOnGuiThread, which runs them on the
 * GUI thread, makes the caller wait and then calls the changed hook. That wait is why lambdas here
 * can capture locals by reference and hand answers back through them. If a message box or file
 * chooser hook is set, it answers in place of the real window.
 */
#include "platform/qt/qt_dialog_view.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/catalogue.h"
#include "app/spoken_texts.h"
#include "app/texts.h"
#include "platform/qt/qt_accessibility.h"

namespace {

// The texts carry Windows line ends; a lone \r would show as a box.
QString LabelText(const std::string& text) {
  QString out = QString::fromStdString(text);
  // Pairs go first: "a\r\nb" becomes "a\nb". If single \r were replaced first, the same text would
  // get an empty line in the middle.
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

QIcon ApplicationIcon() {
  QIcon icon;
  // The same sizes as kIconSizes in icon_art.h, listed again by hand; keep the two in step.
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/korvex-update-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Takes description and patterns two at a time. "File type(*.dat)|*.dat||" splits into four
  // parts: the first pair gives a filter, the second is empty and ends the loop. A last part
  // without a partner is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    if (description.isEmpty() && patterns.isEmpty()) break;  // the closing "||"
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt reads the patterns from the brackets, so a description that already ends in them is used
    // as it is and its separate patterns are ignored.
    if (description.endsWith(QLatin1Char(')')) && description.contains(QLatin1Char('('))) {
      filters << description;
    } else {
      // "Firmware|*.dat;*.bin" becomes "Firmware (*.dat *.bin)". With an empty description,
      // trimming removes the space left before the bracket.
      filters << QStringLiteral("%1 (%2)").arg(description, patterns).trimmed();
    }
  }
  return filters;
}

QString DisplayTitle(const std::string& title) {
  QString text = QString::fromStdString(title);
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
  return text;
}

QRect DialogUnitsToPixels(int x, int y, int width, int height, double dpi) {
  // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
  // At 96 dpi that is 1.5 and 1.625 pixels, so 273 x 159 units give 410 x 258. Position and size
  // are rounded separately, so a right or bottom edge can be a pixel off the rounded sum.
  const double cx = 6.0 * dpi / 96.0 / 4.0;
  const double cy = 13.0 * dpi / 96.0 / 8.0;
  auto px = [](int units, double scale) { return static_cast<int>(std::lround(units * scale)); };
  return QRect(px(x, cx), px(y, cy), px(width, cx), px(height, cy));
}

// One class serves all four controls. The casts make a text, range or position call do nothing on
// a widget of another kind. The view owns both the widget and this object, so the plain pointers
// need no cleanup.
class QtDialogView::Control : public ProgressControl {
 public:
  Control(QtDialogView& view, QWidget* widget) : m_view(view), m_widget(widget) {}

  void EnableWindow(bool enable) override {
    m_view.RunOnGuiThread([&] {
      m_widget->setEnabled(enable);
      // Disabled while the update ran, the button lost the focus; the
      // keyboard finds it again here.
      if (enable && m_widget->focusPolicy() != Qt::NoFocus) m_widget->setFocus();
    });
  }
  void ShowWindow(bool show) override {
    m_view.RunOnGuiThread([&] {
      // Returns when the widget is already as asked. isHidden() reads the widget's own state, so
      // this also works before the window is shown, when isVisible() is false for every child.
      if (m_widget->isHidden() != show) return;
      m_widget->setVisible(show);
      // The window's children are those shown (HideHiddenChildrenFromScreenReaders).
      QAccessibleEvent event(&m_view, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&event);
    });
  }
  void SetWindowText(const std::string& text) override {
    m_view.RunOnGuiThread([&] {
      if (auto* label = qobject_cast<QLabel*>(m_widget)) label->setText(LabelText(text));
      if (auto* button = qobject_cast<QPushButton*>(m_widget)) button->setText(LabelText(text));
    });
  }
  void SetRange(int lower, int upper) override {
    m_view.RunOnGuiThread([&] {
      if (auto* bar = qobject_cast<QProgressBar*>(m_widget)) bar->setRange(lower, upper);
    });
  }
  void SetPos(int position) override {
    m_view.RunOnGuiThread([&] {
      // QProgressBar ignores values outside its range; the native bar clamps.
      if (auto* bar = qobject_cast<QProgressBar*>(m_widget)) {
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
      }
    });
  }

 private:
  QtDialogView& m_view;
  QWidget* m_widget;
};

QtDialogView::QtDialogView(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  QFont dialogFont = font();
  dialogFont.setPointSize(9);
  setFont(dialogFont);
  setWindowIcon(ApplicationIcon());

  // One dpi serves both axes and all the rectangles, so the children keep their places within the
  // fixed window.
  const double dpi = logicalDpiY();
  setFixedSize(DialogUnitsToPixels(0, 0, 273, 159, dpi).size());

  m_progress = new QProgressBar(this);
  m_progress->setGeometry(DialogUnitsToPixels(7, 7, 259, 14, dpi));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_progress->setAccessibleName(QString::fromStdString(ProgressBarName()));

  m_hint = new QLabel(this);
  m_hint->setGeometry(DialogUnitsToPixels(7, 23, 259, 82, dpi));
  // Without this QLabel guesses the format, and text that looks like markup would be rendered as
  // rich text.
  m_hint->setTextFormat(Qt::PlainText);
  m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_hint->setWordWrap(false);
  m_hint->setText(LabelText(kInstructionsResource));

  m_success = new QLabel(this);
  m_success->setGeometry(DialogUnitsToPixels(99, 113, 85, 12, dpi));
  m_success->setTextFormat(Qt::PlainText);
  m_success->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_success->setText(QString::fromUtf8(kSuccessLabelResource));
  m_success->setVisible(false);

  m_button = new QPushButton(QString::fromUtf8(kUpdateButtonText), this);
  m_button->setGeometry(DialogUnitsToPixels(7, 128, 259, 23, dpi));
  // Enter presses it wherever the focus is, as in the native dialog.
  m_button->setDefault(true);
  m_button->setFocus();

  // The success label is in the tree only once it shows; announcements
  // have a status object of their own.
  HideHiddenChildrenFromScreenReaders(this);
  ScreenReaderStatus(this);
  // The handler is looked up at each click, so it can be set or replaced after construction; until
  // then a click does nothing.
  connect(m_button, &QPushButton::clicked, this, [this] {
    if (m_updateClicked) m_updateClicked();
  });

  // Made after the widgets, whose pointers they keep.
  m_progressControl = std::make_unique<Control>(*this, m_progress);
  m_hintControl = std::make_unique<Control>(*this, m_hint);
  m_successControl = std::make_unique<Control>(*this, m_success);
  m_buttonControl = std::make_unique<Control>(*this, m_button);
}

QtDialogView::~QtDialogView() {
  // A wait cursor left over would outlive the window.
  while (m_waitCursors > 0) {
    --m_waitCursors;
    QApplication::restoreOverrideCursor();
  }
}

DialogControl* QtDialogView::GetDlgItem(int id) {
  return SelectControl(id, m_buttonControl.get(), m_progressControl.get(), m_successControl.get(),
                       m_hintControl.get());
}

ProgressControl* QtDialogView::GetProgressBar() {
  return m_progressControl.get();
}

void QtDialogView::SetUpdateClickedHandler(std::function<void()> handler) {
  m_updateClicked = std::move(handler);
}

// When the handler refuses, QDialog::reject() is not reached, so the window stays and exec() goes
// on running.
void QtDialogView::reject() {
  // QDialog's Esc handling and its closeEvent both come here; a close
  // event stays ignored while the window is still visible.
  if (m_closeRequested && !m_closeRequested()) return;
  QDialog::reject();
}

void QtDialogView::RunOnGuiThread(const std::function<void()>& call) {
  // A blocking queued call to the thread's own event loop would deadlock, so the GUI thread runs
  // the call directly. This also covers calls made from inside another call.
  if (QThread::currentThread() == thread()) {
    call();
    Changed();
    return;
  }
  // The caller sleeps until the GUI event loop has run this, which keeps the captured reference
  // valid. The GUI thread must therefore never wait for a thread that may be in here.
  QMetaObject::invokeMethod(
      this,
      [this, &call] {
        call();
        Changed();
      },
      Qt::BlockingQueuedConnection);
}

void QtDialogView::Changed() {
  if (m_changedHook) m_changedHook();
}

void QtDialogView::SetWindowText(const std::string& title) {
  RunOnGuiThread([&] { setWindowTitle(DisplayTitle(title)); });
}

int QtDialogView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  int answer = kAnswerCancel;
  RunOnGuiThread([&] {
    if (m_messageBoxHook) {
      answer = m_messageBoxHook(text, caption, type);
      return;
    }
    // type packs the buttons, the icon and the default button into separate bit fields, so each is
    // masked before it is compared.
    const bool okCancel = (type & kBoxButtonsMask) == kBoxOkCancel;
    const bool warning = (type & kBoxIconMask) == kBoxWarning;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, DisplayTitle(caption),
                    LabelText(text),
                    okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, this);
    box.setDefaultButton(okCancel && (type & kBoxDefaultMask) == kBoxCancelDefault
                             ? QMessageBox::Cancel
                             : QMessageBox::Ok);
    if (okCancel) box.setEscapeButton(QMessageBox::Cancel);
    // A box with only OK answers OK however it is closed.
    answer = box.exec() == QMessageBox::Ok || !okCancel ? kAnswerOk : kAnswerCancel;
    // Gives the keyboard back to the button after the box; a disabled button cannot take the
    // focus.
    if (m_button->isEnabled()) m_button->setFocus();
  });
  return answer;
}

// kAnswerOk means use the catalog's image, kAnswerCancel means choose a file; Esc counts as the
// latter. A hook sees an ordinary OK/Cancel box, so one that always answers OK accepts the offer.
int QtDialogView::AskUseCatalogImage(const std::string& text, const std::string& caption) {
  int answer = kAnswerCancel;
  RunOnGuiThread([&] {
    if (m_messageBoxHook) {
      answer = m_messageBoxHook(text, caption, kBoxOkCancel);
      return;
    }
    QMessageBox box(QMessageBox::Question, DisplayTitle(caption), LabelText(text),
                    QMessageBox::NoButton, this);
    QPushButton* yes =
        box.addButton(QString::fromStdString(UiText(TextKey::OfferYes)), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromStdString(UiText(TextKey::OfferChooseFile)),
                                    QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // For buttons with custom texts the result of exec() is not a standard button, so the clicked
    // button itself is compared.
    answer = box.clickedButton() == yes ? kAnswerOk : kAnswerCancel;
    if (m_button->isEnabled()) m_button->setFocus();
  });
  return answer;
}

void QtDialogView::KeepWindowAlive() {
  // The bar repaints; clicks and device events wait for the download.
  if (QThread::currentThread() == thread()) {
    // The events left out stay queued for the normal event loop. Calls queued by RunOnGuiThread
    // are of neither kind and still run here. On another thread there is nothing to do.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
  }
}

std::optional<std::string> QtDialogView::ChooseImageFile(const std::string& initialDirectory,
                                                         const std::string& filter) {
  std::optional<std::string> chosen;
  RunOnGuiThread([&] {
    if (m_fileChooserHook) {
      chosen = m_fileChooserHook(initialDirectory, filter);
      return;
    }
    // Paths cross this interface in the system's file name encoding, hence decodeName on the way
    // in and encodeName on the way out. An empty path means the user cancelled, and the result
    // stays nullopt.
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QFile::decodeName(initialDirectory.c_str()),
                                     QtNameFilters(filter).join(QStringLiteral(";;")));
    if (!path.isEmpty()) chosen = QFile::encodeName(path).toStdString();
  });
  return chosen;
}

void QtDialogView::BeginWaitCursor() {
  RunOnGuiThread([this] {
    // Qt keeps override cursors on a stack, so calls nest: after two begins and one end the wait
    // cursor still shows. The count tells the destructor how many remain.
    ++m_waitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  });
}

void QtDialogView::EndWaitCursor() {
  RunOnGuiThread([this] {
    // An end without a begin is ignored; restoring anyway could remove an override cursor set
    // elsewhere in the application.
    if (m_waitCursors == 0) return;
    --m_waitCursors;
    QApplication::restoreOverrideCursor();
  });
}

void QtDialogView::Announce(const std::string& text) {
  RunOnGuiThread([&] { AnnounceToScreenReader(this, QString::fromStdString(text)); });
}

void QtDialogView::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (m_painted) return;
  m_painted = true;
  // Deferred until painting is over, since the hook may close the window. m_painted is set even
  // without a hook, so one installed after the first paint does not run.
  if (m_firstPaintHook) QTimer::singleShot(0, this, [this] { m_firstPaintHook(); });
}
