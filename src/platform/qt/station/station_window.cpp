/*
 * Builds the station's window and carries out what m_front asks of it through StationWindowView:
 * showing texts, totals, ports and buttons, asking questions and picking a file. Button presses go
 * the other way, into the front. Post and FlushSoon queue their work to the window's thread, and a
 * single-shot timer gathers requests to flush into one call of the front's Flush. m_tiles,
 * m_tileList and m_states hold one entry per port at the same index, so they must change together.
 * Closing goes through closeEvent, where the front can refuse it.
 */
#include "platform/qt/station/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/front_end_backend.h"
#include "platform/qt/station/station_tile.h"
#include "station/station_window_texts.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString Text(StationText text, const std::vector<std::string>& values = {}) {
  return Q(FillIn(StationWindowText(text), values));
}

// The widest a tile needs, in the window's own font's letters.
constexpr int kTileLetters = 22;

}  // namespace

StationWindow::StationWindow(StationOptions options, std::string cli, QWidget* parent)
    : QWidget(parent), m_front(std::move(options), std::move(cli), *this) {
  setWindowTitle(Text(StationText::Title));
  setAccessibleName(windowTitle());
  // Read from a metre away: everything starts larger than a desktop's.
  QFont big = font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  setFont(big);

  auto* column = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* facts = new QVBoxLayout;
  m_imageLabel = new QLabel(this);
  QFont imageFont = big;
  imageFont.setBold(true);
  m_imageLabel->setFont(imageFont);
  m_imageLabel->setWordWrap(true);
  m_totalsLabel = new QLabel(this);
  m_rateLabel = new QLabel(this);
  m_recordLabel = new QLabel(this);
  m_recordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_recordLabel->setWordWrap(true);
  for (QLabel* label : {m_imageLabel, m_totalsLabel, m_rateLabel, m_recordLabel})
    facts->addWidget(label);
  top->addLayout(facts, 1);

  m_choose = new QPushButton(Text(StationText::ChooseImage), this);
  m_start =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), Text(StationText::Start), this);
  m_stop =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), Text(StationText::Stop), this);
  m_choose->setAccessibleName(Text(StationText::ChooseImageName));
  m_start->setAccessibleName(Text(StationText::StartName));
  m_stop->setAccessibleName(Text(StationText::StopName));
  for (QPushButton* button : {m_choose, m_start, m_stop}) {
    button->setAutoDefault(true);  // Enter presses the one with the focus
    // Half as high again as the hint: 40 pixels become 40 * 3 / 2 = 60.
    button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
    top->addWidget(button, 0, Qt::AlignTop);
  }
  column->addLayout(top);

  auto* messageRow = new QHBoxLayout;
  m_messageIcon = new QLabel(this);
  m_message = new QLabel(this);
  m_message->setWordWrap(true);
  m_message->setAccessibleName(Text(StationText::MessageName));
  messageRow->addWidget(m_messageIcon);
  messageRow->addWidget(m_message, 1);
  column->addLayout(messageRow);

  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_grid = new QWidget(m_scroll);
  m_gridLayout = new QGridLayout(m_grid);
  m_gridLayout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  m_scroll->setWidget(m_grid);
  column->addWidget(m_scroll, 1);

  // Four times a second is as often as anyone reads a bar from a metre away.
  m_flush = new QTimer(this);
  // Runs only after FlushSoon has started it, so nothing ticks while nothing changes.
  m_flush->setSingleShot(true);
  m_flush->setInterval(250);
  connect(m_flush, &QTimer::timeout, this, [this] { m_front.Flush(); });

  connect(m_choose, &QPushButton::clicked, this, [this] { ChooseImage(); });
  connect(m_start, &QPushButton::clicked, this, [this] { StartStation(); });
  connect(m_stop, &QPushButton::clicked, this, [this] { RequestStop(); });

  // Last, since the front may call back into the view, which needs the labels, buttons and grid
  // made above.
  m_front.ShowIdle();
  resize(1000, 700);
}

// The front's session ends the updates under way: nothing may outlive the window.
StationWindow::~StationWindow() = default;

void StationWindow::EndNow() {
  // A question left open would hold up the close until answered; each
  // one answers Cancel, which asks for nothing.
  for (int open = 0; open < 8; ++open) {
    // Closing a box hides it, so the next round finds the one beneath. The rounds end when no
    // modal widget is left or one refuses to close, and the bound of eight keeps this from looping
    // without end.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->close()) break;
  }
  // A question closed above is still on the stack: its exec returns, and Ask with it, only after
  // this call is done.
  m_front.EndNow();
}

int StationWindow::UpdatesRunning() const {
  return static_cast<int>(
      std::count(m_states.begin(), m_states.end(), StationPort::State::Updating));
}

QString StationWindow::Message() const {
  return m_message->text();
}

bool StationWindow::Ask(const std::string& text, bool confirm) {
  const QString question = Q(text);
  // A hook answers in place of the box, so no nested event loop runs.
  if (m_questionHook)
    return m_questionHook(confirm ? Question::Confirm : Question::EndUpdates, question);
  QMessageBox box(QMessageBox::Question, windowTitle(), question,
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  // Enter agrees to a confirmation but not to ending updates, where it has to be a deliberate
  // choice. Escape and closing the box count as Cancel, and so return false; EndNow relies on
  // that.
  box.setDefaultButton(confirm ? QMessageBox::Ok : QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

void StationWindow::Say(const std::string& text, bool problem) {
  m_message->setText(Q(text));
  const int size = m_message->fontMetrics().height();
  m_messageIcon->setPixmap(
      style()
          ->standardIcon(problem ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation)
          .pixmap(size, size));
  // The empty style sheet takes the red of an earlier problem away again.
  m_message->setStyleSheet(problem ? QStringLiteral("color: #b3261e") : QString());
  Changed();
}

std::optional<std::string> StationWindow::ChooseImageFile() {
  QString chosen;
  if (m_chooserHook) {
    chosen = m_chooserHook();
  } else {
    chosen = QFileDialog::getOpenFileName(this, Text(StationText::ChooseImageName),
                                          QDir::currentPath(), Text(StationText::FileFilter));
  }
  // An empty name is how the file dialog reports that it was cancelled.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void StationWindow::ShowImage(const std::string& text) {
  m_imageLabel->setText(Q(text));
}

void StationWindow::ShowRecords(const std::string& text) {
  m_recordLabel->setText(Q(text));
}

void StationWindow::ShowTotals(const StationTotals& totals) {
  const QString text = Q(StationTotalsText(totals));
  m_totalsLabel->setText(text);
  m_totalsLabel->setAccessibleName(text);
  m_rateLabel->setText(Q(StationRateText(totals)));
  Changed();
}

void StationWindow::ClearTiles() {
  // The lists hold bare pointers to the tiles, so they are emptied before the tiles are deleted.
  // takeAt gives up the layout's hold on the item, and deleting an item does not delete its
  // widget, hence the two deletes.
  m_states.clear();
  m_tiles.clear();
  m_tileList.clear();
  while (QLayoutItem* item = m_gridLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_columns = 0;
}

void StationWindow::ShowPort(const StationPort& port) {
  // Ports are told apart by their name. A new one gets a tile at the end, and tiles are not
  // reordered, so an index stays good until ClearTiles.
  auto found = std::find_if(m_tiles.begin(), m_tiles.end(),
                            [&](const auto& entry) { return entry.first == port.port; });
  size_t index = 0;
  if (found == m_tiles.end()) {
    auto* tile = new StationTile(m_grid);
    m_tiles.emplace_back(port.port, tile);
    m_tileList.push_back(tile);
    m_states.push_back(port.state);
    index = m_tiles.size() - 1;
    m_columns = 0;  // placed anew
    Arrange();
  } else {
    index = static_cast<size_t>(found - m_tiles.begin());
  }
  // State and tile are both up to date before Changed runs, because its hook may read
  // UpdatesRunning along with the tiles' Phase and Percent, as StationGrab does.
  m_states[index] = port.state;
  m_tiles[index].second->Show(port);
  Changed();
}

void StationWindow::ShowButtons(const StationButtons& buttons) {
  m_choose->setEnabled(buttons.choose);
  m_start->setEnabled(buttons.start);
  m_stop->setEnabled(buttons.stop);
  m_stop->setText(Q(buttons.stopText));
}

bool StationWindow::CanRun(const std::string& program) const {
  const QFileInfo file(Q(program));
  return file.isFile() && file.isExecutable();
}

std::unique_ptr<HidBackend> StationWindow::MakeUsbBackend() {
  // No simulated controllers are passed, which selects the system's HID devices.
  return MakeFrontEndBackend(std::nullopt);
}

void StationWindow::Post(std::function<void()> call) {
  // Queued even when the caller is on this thread, so call runs later from the event loop and not
  // inside Post. Calls still waiting when the window is destroyed are dropped with it.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void StationWindow::FlushSoon() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A QTimer must be started on its own thread, hence the queued call. One that is running
        // is left alone: restarting it would put the flush off for as long as changes keep coming.
        // Requests at 0, 100 and 200 ms thus share one flush at about 250 ms.
        if (!m_flush->isActive()) m_flush->start();
      },
      Qt::QueuedConnection);
}

void StationWindow::CloseNow() {
  // No flush should fire for a window on its way out. close() still passes through closeEvent, so
  // the front has to agree there too.
  m_flush->stop();
  close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (m_front.CloseRequested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void StationWindow::Arrange() {
  // Also keeps the clamp below valid, whose upper bound is the number of tiles and must be at
  // least 1.
  if (m_tiles.empty()) return;
  const int tileWidth = fontMetrics().horizontalAdvance(QLatin1Char('M')) * kTileLetters;
  const int width = std::max(1, m_scroll->viewport()->width());
  // With an M 16 pixels wide a tile needs 16 * 22 = 352, so a viewport of 1000 gives 1000 / 352 =
  // 2 columns. One tile alone gets one column, and a viewport narrower than a tile still gets one.
  const int columns =
      std::clamp(width / std::max(1, tileWidth), 1, static_cast<int>(m_tiles.size()));
  // Resizing calls this often, and most of the work is saved here. ShowPort and ClearTiles set
  // m_columns to 0, which no result equals, to force a new placing.
  if (columns == m_columns) return;
  m_columns = columns;
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    StationTile* tile = m_tiles[i].second;
    m_gridLayout->removeWidget(tile);
    // Row by row in the order first seen: with 2 columns, tile 3 goes to row 3 / 2 = 1, column 3 %
    // 2 = 1.
    m_gridLayout->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  }
  for (int c = 0; c < columns; ++c) m_gridLayout->setColumnStretch(c, 1);
}

void StationWindow::Changed() {
  if (m_changedHook) m_changedHook();
}

void StationWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_painted) return;
  m_painted = true;
  // Run from the event loop once this paint event has returned, so the hook may grab the window or
  // quit. It is looked up at the first paint only; a hook set later does not run.
  if (m_firstPaintHook) QTimer::singleShot(0, this, m_firstPaintHook);
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}
