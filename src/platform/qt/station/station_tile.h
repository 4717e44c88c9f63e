// One port of the bench as a tile read from a metre away: the port, a
// large state word with an icon, the bar and phase while it updates, the
// versions and when the result came. A failure stays until the
// controller is pulled out (the station keeps the last result).
#pragma once

#include <QFrame>
#include <QString>
#include <QStyle>
#include <optional>
#include <string>

#include "station/station_port.h"

class QLabel;
class QProgressBar;

class StationTile : public QFrame {
 public:
  explicit StationTile(QWidget* parent = nullptr);
  void Show(const StationPort& port);

  // What the tile says now, as one line (also its accessible name).
  QString Summary() const { return m_summary; }
  QString StateWord() const;
  // The update's progress; -1 when none runs.
  int Percent() const { return m_percent; }
  const std::string& Phase() const { return m_phase; }

 private:
  QLabel* m_port = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_state = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_detail = nullptr;
  QLabel* m_versions = nullptr;
  QString m_summary;
  QString m_lastResultShown;
  int m_percent = -1;
  std::optional<QStyle::StandardPixmap> m_look;
  std::string m_phase;
};
