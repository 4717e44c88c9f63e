/*
 * Draws one port's state as a framed tile and keeps what it shows for others to read. The
 * constructor builds the labels and the bar once; each Show has TileTextsOf turn a StationPort
 * into texts, puts them into the labels and restyles the frame only when the look differs from the
 * last one. A finished result is also raised to screen readers, as an alert, when its text is new.
 */
#include "platform/qt/station/station_tile.h"

#include <QAccessible>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include "station/station_tile_texts.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Colour backs the word and the icon up; it is never alone.
struct Look {
  QStyle::StandardPixmap icon;
  const char* colour;
};

Look LookOf(TileLook look) {
  switch (look) {
    case TileLook::Updating:
      return {QStyle::SP_BrowserReload, "#1f5fbf"};
    case TileLook::Waiting:
      return {QStyle::SP_MediaPause, "#555555"};
    case TileLook::Good:
      return {QStyle::SP_DialogApplyButton, "#1b7a2e"};
    case TileLook::Bad:
      return {QStyle::SP_MessageBoxCritical, "#b3261e"};
    case TileLook::Stopped:
      return {QStyle::SP_MessageBoxWarning, "#8a5a00"};
    case TileLook::Empty:
      // An empty port takes the neutral icon and grey after the switch, as would a value that no
      // case names.
      break;
  }
  return {QStyle::SP_DriveHDIcon, "#777777"};
}

}  // namespace

StationTile::StationTile(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
  // Maximum lets a tile shrink but not grow past its size hint, so spare height in the grid does
  // not stretch it.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  setFocusPolicy(Qt::TabFocus);  // reached with Tab, so a screen reader reads it
  auto* column = new QVBoxLayout(this);
  m_port = new QLabel(this);
  QFont portFont = m_port->font();
  portFont.setPointSizeF(portFont.pointSizeF() * 1.2);
  m_port->setFont(portFont);
  auto* row = new QHBoxLayout;
  m_icon = new QLabel(this);
  m_state = new QLabel(this);
  QFont stateFont = m_state->font();
  stateFont.setPointSizeF(stateFont.pointSizeF() * 2.2);
  stateFont.setBold(true);
  m_state->setFont(stateFont);
  m_state->setWordWrap(true);
  // A square as high as one line of the state word, so the icon keeps pace with whatever font size
  // the window sets.
  const int iconSize = QFontMetrics(stateFont).height();
  m_icon->setFixedSize(iconSize, iconSize);
  row->addWidget(m_icon);
  row->addWidget(m_state, 1);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 100);
  m_detail = new QLabel(this);
  m_detail->setWordWrap(true);
  m_versions = new QLabel(this);
  QFont detailFont = m_detail->font();
  detailFont.setPointSizeF(detailFont.pointSizeF() * 1.2);
  m_detail->setFont(detailFont);
  m_versions->setFont(detailFont);
  // Ports, failures and versions hold the devices' and children's words:
  // never read as markup.
  for (QLabel* label : {m_port, m_state, m_detail, m_versions}) label->setTextFormat(Qt::PlainText);
  column->addWidget(m_port);
  column->addLayout(row);
  column->addWidget(m_bar);
  column->addWidget(m_detail);
  column->addWidget(m_versions);
}

QString StationTile::StateWord() const {
  return m_state->text();
}

void StationTile::Show(const StationPort& port) {
  const QString when =
      QDateTime::fromSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::seconds>(port.lastTime.time_since_epoch())
              .count())
          .toString(QStringLiteral("HH:mm:ss"));
  const StationTileTexts texts = TileTextsOf(port, when.toStdString());
  m_port->setText(Q(texts.port));
  m_state->setText(Q(texts.word));
  m_detail->setText(Q(texts.detail));
  m_bar->setVisible(texts.bar);
  m_bar->setValue(texts.percent);
  // Without a bar the percentage is -1 and the phase empty, so the last update's values cannot
  // pass for a running one's.
  m_percent = texts.bar ? texts.percent : -1;
  m_phase = texts.bar ? port.phase : std::string();
  m_versions->setText(Q(texts.versions));

  // Style sheets are costly to apply: only when the look changes.
  const Look look = LookOf(texts.look);
  // m_look starts empty, so the first Show applies a style whatever the look. The icon stands for
  // the whole look in this test: that works because each look in LookOf has its own icon. Two
  // looks with the same icon would keep the old colour.
  if (look.icon != m_look) {
    m_look = look.icon;
    m_icon->setPixmap(style()->standardIcon(look.icon).pixmap(m_icon->size()));
    m_state->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(look.colour)));
    // The #tile selector holds the border to this frame; without it the labels inside would each
    // get one too.
    setStyleSheet(QStringLiteral("#tile { border: 3px solid %1; border-radius: 6px; }")
                      .arg(QLatin1String(look.colour)));
  }

  m_summary = Q(texts.summary);
  setAccessibleName(m_summary);
  // A new result is announced once, not every progress step.
  const QString result = port.state == StationPort::State::Ended ? Q(texts.spoken) : QString();
  if (!result.isEmpty() && result != m_lastResultShown) {
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
  // Empty again as soon as Show sees the port in another state, so an equal result of the next
  // update is announced once more.
  m_lastResultShown = result;
}
