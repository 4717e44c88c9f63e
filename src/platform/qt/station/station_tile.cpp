/*
 * Draws one port of the station as a framed tile: port name, icon with a large state word,
 * progress bar, detail and versions. The constructor only lays out the widgets; Show then fills
 * them from a StationPort and can be called again for every change. Besides the visible texts,
 * Show keeps the percentage, phase and summary, and remembers the last look and result so that
 * restyling and screen reader alerts happen only when needed.
 */
#include "platform/qt/station/station_tile.h"

#include <QAccessible>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/texts.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString Words(const char* english, const char* chinese) {
  return QString::fromUtf8(IsChineseUi() ? chinese : english);
}

// Colour backs the word and the icon up; it is never alone.
struct Look {
  QStyle::StandardPixmap icon;
  const char* colour;
};

// The order matters: a running or waiting port is shown as such even if it still holds an earlier
// result, and an empty port stays grey whatever its last result was. Only then does the result
// pick the look.
Look LookOf(const StationPort& port) {
  if (port.state == StationPort::State::Updating) return {QStyle::SP_BrowserReload, "#1f5fbf"};
  if (port.state == StationPort::State::Waiting) return {QStyle::SP_MediaPause, "#555555"};
  if (port.state == StationPort::State::Empty || !port.lastResult)
    return {QStyle::SP_DriveHDIcon, "#777777"};
  switch (*port.lastResult) {
    case AttemptResult::Success:
    case AttemptResult::AlreadyCurrent:
      return {QStyle::SP_DialogApplyButton, "#1b7a2e"};
    case AttemptResult::Failed:
    case AttemptResult::Refused:
      return {QStyle::SP_MessageBoxCritical, "#b3261e"};
    case AttemptResult::Stopped:
      return {QStyle::SP_MessageBoxWarning, "#8a5a00"};
  }
  return {QStyle::SP_DriveHDIcon, "#777777"};
}

}  // namespace

StationTile::StationTile(QWidget* parent) : QFrame(parent) {
  // The style sheet in Show selects "#tile" by this name, which keeps the border off the labels
  // inside.
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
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
  // Makes the icon as tall as a line of the enlarged state text, so it scales with the user's
  // font.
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
  column->addWidget(m_port);
  column->addLayout(row);
  column->addWidget(m_bar);
  column->addWidget(m_detail);
  column->addWidget(m_versions);
}

QString StationTile::StateWord() const {
  return m_state->text();
}

// Updating and Waiting show only the current state. Otherwise a stored result supplies the detail
// line, and when the state is Ended it also takes the place of the state word.
void StationTile::Show(const StationPort& port) {
  m_port->setText(Words("Port ", "端口 ") + Q(port.port));
  QString word;
  QString detail;
  if (port.state == StationPort::State::Updating || port.state == StationPort::State::Waiting) {
    word = Q(PortStateText(port)).toUpper();
    if (port.state == StationPort::State::Updating && !port.phase.empty())
      detail = Q(PhaseText(port.phase));
  } else if (port.lastResult) {
    const QString result = Q(AttemptResultText(*port.lastResult));
    const QString when =
        QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(port.lastTime.time_since_epoch())
                .count())
            .toString(QStringLiteral("HH:mm:ss"));
    detail = when;
    if (!port.lastFailure.empty()) detail += QStringLiteral(" · ") + Q(port.lastFailure);
    if (port.state == StationPort::State::Ended) {
      // The result stays in large type until the controller is pulled out.
      word = result;
      detail += QStringLiteral("\n") + Words("Pull it out.", "请拔出手柄。");
    } else {
      word = Q(PortStateText(port)).toUpper();
      // The result belongs to the previous controller here, so it moves to the small line: "Last:
      // ", the result, then the time and any failure text.
      detail = Words("Last: ", "上一个：") + result + QStringLiteral(" ") + detail;
    }
  } else {
    word = Q(PortStateText(port)).toUpper();
  }
  m_state->setText(word);
  m_detail->setText(detail);
  m_bar->setVisible(port.state == StationPort::State::Updating);
  m_bar->setValue(port.percent);
  // -1 tells "not updating" apart from an update that is still at 0 percent.
  m_percent = port.state == StationPort::State::Updating ? port.percent : -1;
  m_phase = port.state == StationPort::State::Updating ? port.phase : std::string();
  // An unknown earlier version shows as "?". While only the earlier one is known, as with 1.2, the
  // line reads "1.2 → —"; with neither it stays empty.
  const QString before = port.versionBefore.empty() ? QStringLiteral("?") : Q(port.versionBefore);
  m_versions->setText(
      port.versionAfter.empty() && port.versionBefore.empty()
          ? QString()
          : before + QStringLiteral(" → ") +
                (port.versionAfter.empty() ? QStringLiteral("—") : Q(port.versionAfter)));

  // Style sheets are costly to apply: only when the look changes.
  const Look look = LookOf(port);
  // Comparing the icon is enough because LookOf pairs each icon with a single colour. A second
  // colour for the same icon would go unnoticed here.
  if (look.icon != m_look) {
    m_look = look.icon;
    m_icon->setPixmap(style()->standardIcon(look.icon).pixmap(m_icon->size()));
    m_state->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(look.colour)));
    setStyleSheet(QStringLiteral("#tile { border: 3px solid %1; border-radius: 6px; }")
                      .arg(QLatin1String(look.colour)));
  }

  m_summary = m_port->text() + QStringLiteral(": ") + word;
  if (port.state == StationPort::State::Updating)
    m_summary += QStringLiteral(" %1%").arg(port.percent);
  // replace() changes a string in place, so it works on a copy; the line feed before the request
  // to pull the controller out becomes a space in the spoken text.
  if (!detail.isEmpty()) m_summary += QStringLiteral(", ") + QString(detail).replace('\n', ' ');
  setAccessibleName(m_summary);
  // A new result is announced once, not every progress step.
  const QString result = port.lastResult ? word + Q(port.lastFailure) : QString();
  // The time is not part of result, so showing the same ended port again stays silent. The alert
  // comes after setAccessibleName, so a screen reader that asks for the name gets the new text.
  if (port.state == StationPort::State::Ended && result != m_lastResultShown) {
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
  // Cleared as soon as the port leaves Ended, so the next controller is announced even if its
  // result is the same.
  m_lastResultShown = port.state == StationPort::State::Ended ? result : QString();
}
