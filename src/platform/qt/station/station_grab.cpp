#include "platform/qt/station/station_grab.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "platform/qt/station/station_tile.h"
#include "platform/qt/station/station_window.h"

StationGrab::StationGrab(StationWindow& window, const std::string& prefix)
    : m_window(window), m_prefix(QString::fromStdString(prefix)) {
  // Nobody answers under the screenshot script's X server.
  m_window.SetQuestionHook([](StationWindow::Question, const QString&) { return true; });
  m_window.SetFirstPaintHook([this] {
    // Idle first, then the station; the image comes from the command line.
    QTimer::singleShot(300, &m_window, [this] {
      Save("idle");
      m_taken = 1;
      m_window.SetChangedHook([this] { Changed(); });
      if (!m_window.StartStation()) {
        std::fprintf(stderr, "grab: %s\n", m_window.Message().toLocal8Bit().constData());
        m_failed = true;
        QApplication::quit();
      }
    });
  });
  // A run that never reaches its pictures ends anyway.
  QTimer::singleShot(120000, &m_window, [this] {
    std::fprintf(stderr, "grab: the station did not reach every picture\n");
    m_failed = true;
    m_window.close();
  });
}

void StationGrab::Save(const char* name) {
  const QString file = m_prefix + QLatin1Char('-') + QLatin1String(name) + QStringLiteral(".png");
  if (!m_window.grab().save(file)) {
    std::fprintf(stderr, "grab: cannot save %s\n", file.toLocal8Bit().constData());
    m_failed = true;
  }
}

void StationGrab::Changed() {
  if (m_taken == 1) {
    // Mid-update: three under way, two of them well into writing.
    int writing = 0;
    for (StationTile* tile : m_window.Tiles())
      writing += tile->Phase() == "writing" && tile->Percent() >= 15;
    if (m_window.UpdatesRunning() >= 3 && writing >= 2) {
      m_taken = 2;
      Save("updating");
    }
    return;
  }
  const StationTotals& totals = m_window.Totals();
  if (m_taken == 2 && totals.succeeded >= 2 && totals.failed >= 1 &&
      m_window.UpdatesRunning() == 0) {
    m_taken = 3;
    QTimer::singleShot(150, &m_window, [this] {
      Save("results");
      m_window.close();
    });
  }
}
