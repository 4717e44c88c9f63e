#include "platform/qt/demo_driver.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>

QImage SnapshotWithTitle(QtDialogView& view) {
  const QPixmap client = view.grab();
  const QFontMetrics metrics(view.font());
  const int strip = metrics.height() + 12;
  // The extra pixels are a grey border around title and client. With a strip of 30, row 0 is
  // border, rows 1 to 29 hold the title, the client starts at row 30 and one grey row is left
  // below it.
  QImage image(client.width() + 2, client.height() + strip + 1, QImage::Format_ARGB32);
  image.fill(QColor(0x8a, 0x8a, 0x8a));
  QPainter painter(&image);
  painter.fillRect(1, 1, client.width(), strip - 1, QColor(0xe4, 0xe7, 0xeb));
  const QIcon icon = view.windowIcon();
  const int iconSize = 16;
  painter.drawPixmap(8, 1 + (strip - 1 - iconSize) / 2, icon.pixmap(iconSize, iconSize));
  painter.setFont(view.font());
  painter.setPen(Qt::black);
  painter.drawText(QRect(8 + iconSize + 6, 1, client.width() - iconSize - 20, strip - 1),
                   Qt::AlignVCenter | Qt::AlignLeft, view.windowTitle());
  painter.drawPixmap(1, strip, client);
  return image;
}

DemoDriver::DemoDriver(QtDialogSession& session, std::string file, std::string grabPrefix,
                       bool closeMidUpdate)
    : m_session(session),
      m_file(std::move(file)),
      m_prefix(std::move(grabPrefix)),
      m_closeMidUpdate(closeMidUpdate) {
  m_idlePoll.setInterval(20);
  QObject::connect(&m_idlePoll, &QTimer::timeout, &m_session.view, [this] {
    if (m_session.dlg.RunningThreads() != 0) return;
    m_idlePoll.stop();
    // Taken out of the slot before the call, because a step may call WhenIdle itself, as Press
    // does, and its successor must not be wiped afterwards.
    std::function<void()> next = std::move(m_whenIdle);
    m_whenIdle = nullptr;
    if (next) next();
  });
}

void DemoDriver::Install() {
  QtDialogView& view = m_session.view;
  view.SetFileChooserHook([this](const std::string&, const std::string&) {
    return std::optional<std::string>(m_file);
  });
  view.SetMessageBoxHook([](const std::string& text, const std::string&, unsigned) {
    std::fprintf(stderr, "[message box] %s\n", text.c_str());
    return kAnswerOk;
  });
  view.SetChangedHook([this] {
    if (!m_pressed || m_grabbedUpdating) return;
    if (m_session.view.ProgressBar()->value() >= 50) {
      m_grabbedUpdating = true;
      Save("updating");
      if (m_closeMidUpdate) m_session.view.reject();
    }
  });
  view.SetFirstPaintHook([this] { WhenIdle([this] { AfterFirstPaint(); }); });
}

void DemoDriver::WhenIdle(std::function<void()> next) {
  m_whenIdle = std::move(next);
  m_idlePoll.start();
}

void DemoDriver::AfterFirstPaint() {
  std::fprintf(stderr, "demo: the title reads '%s'\n",
               m_session.view.windowTitle().toUtf8().constData());
  Save("idle");
  if (m_file.empty()) {
    m_exitCode = m_saveFailed ? 1 : 0;
    m_session.view.reject();
    return;
  }
  Press();
}

void DemoDriver::Press() {
  if (!m_session.view.UpdateButton()->isEnabled()) {
    std::fprintf(stderr, "demo: the update button is disabled\n");
    // m_exitCode still has its initial 1 here, so closing now counts as a failure.
    m_session.view.reject();
    return;
  }
  m_pressed = true;
  m_session.view.UpdateButton()->click();
  WhenIdle([this] { Finish(); });
}

void DemoDriver::Finish() {
  const bool succeeded = m_session.dlg.LastExit() == UpdateExit::Success;
  std::fprintf(stderr, "demo: %u blocks compared, %u written\n",
               m_session.dlg.LastRunBlocksCompared(), m_session.dlg.LastRunBlocksWritten());
  if (succeeded) Save("done");
  if (!succeeded) std::fprintf(stderr, "demo: the update did not succeed\n");
  m_exitCode = succeeded && !m_saveFailed && (m_grabbedUpdating || m_prefix.empty()) ? 0 : 1;
  m_session.view.reject();
}

void DemoDriver::Save(const char* suffix) {
  if (m_prefix.empty()) return;
  const std::string path = m_prefix + "-" + suffix + ".png";
  if (!SnapshotWithTitle(m_session.view).save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "demo: cannot write %s\n", path.c_str());
    m_saveFailed = true;
    return;
  }
  std::fprintf(stderr, "wrote %s\n", path.c_str());
}
