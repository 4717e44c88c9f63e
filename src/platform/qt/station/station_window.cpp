#include "platform/qt/station/station_window.h"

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

#include "platform/child_process.h"
#include "platform/front_end_backend.h"
#include "platform/qt/station/station_tile.h"
#include "station/record_file.h"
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
    : QWidget(parent), m_options(std::move(options)), m_cli(std::move(cli)) {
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
  m_flush->setSingleShot(true);
  m_flush->setInterval(250);
  connect(m_flush, &QTimer::timeout, this, [this] { Flush(); });

  connect(m_choose, &QPushButton::clicked, this, [this] { ChooseImage(); });
  connect(m_start, &QPushButton::clicked, this, [this] { StartStation(); });
  connect(m_stop, &QPushButton::clicked, this, [this] { RequestStop(); });

  m_imageLabel->setText(Text(StationText::NoImage));
  ShowTotals({});
  m_recordLabel->setText(
      Text(StationText::Records,
           {m_options.recordFile.empty() ? DefaultRecordFolder() + "/station-….jsonl"
                                         : m_options.recordFile}));
  Say(Text(StationText::Idle), false);
  Buttons();
  resize(1000, 700);
}

// The session ends the updates under way: nothing may outlive the window.
StationWindow::~StationWindow() = default;

int StationWindow::UpdatesRunning() const {
  return static_cast<int>(
      std::count(m_states.begin(), m_states.end(), StationPort::State::Updating));
}

QString StationWindow::Message() const {
  return m_message->text();
}

bool StationWindow::Ask(Question question, const QString& text) {
  if (m_questionHook) return m_questionHook(question, text);
  QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel,
                  this);
  box.setDefaultButton(question == Question::Confirm ? QMessageBox::Ok : QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

void StationWindow::Say(const QString& text, bool problem) {
  m_message->setText(text);
  const int size = m_message->fontMetrics().height();
  m_messageIcon->setPixmap(
      style()
          ->standardIcon(problem ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation)
          .pixmap(size, size));
  m_message->setStyleSheet(problem ? QStringLiteral("color: #b3261e") : QString());
  Changed();
}

bool StationWindow::LoadImage(const std::string& path) {
  CheckedImage image;
  std::vector<StationConfirmation> confirmations;
  std::string error;
  if (!ReadStationImage(path, &image, &confirmations, &error)) {
    Say(Q(error), true);
    return false;
  }
  m_image = image;
  m_imagePath = path;
  m_confirmations = std::move(confirmations);
  m_imageLabel->setText(Q(StationImageText(path, m_confirmations)));
  m_imageLabel->setToolTip(Q(path));
  Say(Text(StationText::ImageChecked), false);
  Buttons();
  return true;
}

void StationWindow::ChooseImage() {
  if (Running()) return;
  QString chosen;
  if (m_chooserHook) {
    chosen = m_chooserHook();
  } else {
    chosen = QFileDialog::getOpenFileName(this, Text(StationText::ChooseImageName),
                                          QDir::currentPath(), Text(StationText::FileFilter));
  }
  if (chosen.isEmpty()) return;
  LoadImage(chosen.toStdString());
}

bool StationWindow::StartStation() {
  if (Running()) return false;
  if (!m_image) ChooseImage();
  if (!m_image) return false;
  const std::string unsupported = HostChildrenUnsupported();
  if (!unsupported.empty()) {
    Say(Q(unsupported), true);
    return false;
  }
  const QFileInfo cli(Q(m_cli));
  if (m_cli.empty() || !cli.isFile() || !cli.isExecutable()) {
    Say(Text(StationText::CliMissing,
             {m_cli.empty() ? std::string("?") : cli.absolutePath().toStdString()}),
        true);
    return false;
  }
  // The file may have changed since it was chosen: what is confirmed is
  // what the children are made to write.
  if (!LoadImage(m_imagePath)) return false;
  if (!m_options.yes && !Ask(Question::Confirm, Q(StationQuestion(m_confirmations)) +
                                                    QStringLiteral("\n\n") + Q(StationRequest()))) {
    Say(Text(StationText::Cancelled), false);
    return false;
  }

  StationSession::Events events;
  events.pending = [this] {
    QMetaObject::invokeMethod(
        this, [this] { Pending(); }, Qt::QueuedConnection);
  };
  events.line = [this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { Say(Q(text), false); }, Qt::QueuedConnection);
  };
  events.recorded = [this](const std::string& path, const std::string& halted) {
    QMetaObject::invokeMethod(
        this, [this, path, halted] { Recorded(path, halted); }, Qt::QueuedConnection);
  };
  events.ended = [this] {
    QMetaObject::invokeMethod(
        this, [this] { Ended(); }, Qt::QueuedConnection);
  };
  auto run = std::make_unique<StationSession>(m_options, std::move(events));
  std::string error;
  std::string notice;
  if (!run->OpenRecords(&error, &notice)) {
    Say(Text(StationText::CannotWriteRecords, {error}), true);
    return false;
  }
  m_recordPath = run->RecordPath();
  m_recordLabel->setText(Text(StationText::Records, {m_recordPath}));

  m_states.clear();
  m_tiles.clear();
  m_tileList.clear();
  while (QLayoutItem* item = m_gridLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_columns = 0;
  ShowTotals({});
  if (!notice.empty()) {
    Say(Text(StationText::LeftAlone, {notice, m_recordPath}), true);
  } else {
    Say(Text(StationText::PlugIn), false);
  }

  m_run = std::move(run);
  m_run->Start(m_cli, m_imagePath, *m_image, m_confirmations,
               [] { return MakeFrontEndBackend(std::nullopt); });
  Buttons();
  return true;
}

void StationWindow::RequestStop() {
  if (!Running()) return;
  if (m_run->StopLevel() == 0) {
    m_run->PressStop();
    Say(Text(StationText::Stopping), false);
  } else if (m_run->StopLevel() == 1 && UpdatesRunning() > 0) {
    if (!Ask(Question::EndUpdates,
             Text(StationText::EndQuestion, {std::to_string(UpdatesRunning())})))
      return;
    m_run->PressStop();
    Say(Text(StationText::Ending), false);
  }
  Buttons();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (!Running()) {
    event->accept();
    return;
  }
  event->ignore();
  if (m_closeWhenEnded) return;
  if (UpdatesRunning() > 0 && m_run->StopLevel() < 2) {
    if (!Ask(Question::EndUpdates,
             Text(StationText::CloseQuestion, {std::to_string(UpdatesRunning())})))
      return;
    m_run->EndEverything();
  } else if (m_run->StopLevel() == 0) {
    m_run->PressStop();
  }
  m_closeWhenEnded = true;
  Say(Text(StationText::Closing), false);
  Buttons();
}

void StationWindow::Ended() {
  if (!m_run) return;
  m_run->Join();
  m_flush->stop();
  Flush();  // what the loop showed last
  m_run.reset();
  Say(Text(StationText::Stopped), false);
  Buttons();
  if (m_closeWhenEnded) {
    m_closeWhenEnded = false;
    close();
  }
}

void StationWindow::Pending() {
  if (!m_flush->isActive()) m_flush->start();
}

void StationWindow::Flush() {
  if (!m_run) return;
  std::vector<StationPort> ports;
  std::optional<StationTotals> totals;
  m_run->Take(&ports, &totals);
  for (const StationPort& port : ports) ShowPort(port);
  if (totals) ShowTotals(*totals);
}

void StationWindow::ShowPort(const StationPort& port) {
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
  m_states[index] = port.state;
  m_tiles[index].second->Show(port);
  Buttons();
  Changed();
}

void StationWindow::ShowTotals(const StationTotals& totals) {
  m_totals = totals;
  const QString text = Q(StationTotalsText(totals));
  m_totalsLabel->setText(text);
  m_totalsLabel->setAccessibleName(text);
  m_rateLabel->setText(Q(StationRateText(totals)));
  Changed();
}

void StationWindow::Recorded(const std::string& path, const std::string& halted) {
  if (path != m_recordPath) {
    m_recordPath = path;
    m_recordLabel->setText(Text(StationText::Records, {path}));
  }
  if (!halted.empty()) Say(Text(StationText::Halted, {halted}), true);
}

void StationWindow::Arrange() {
  if (m_tiles.empty()) return;
  const int tileWidth = fontMetrics().horizontalAdvance(QLatin1Char('M')) * kTileLetters;
  const int width = std::max(1, m_scroll->viewport()->width());
  const int columns =
      std::clamp(width / std::max(1, tileWidth), 1, static_cast<int>(m_tiles.size()));
  if (columns == m_columns) return;
  m_columns = columns;
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    StationTile* tile = m_tiles[i].second;
    m_gridLayout->removeWidget(tile);
    m_gridLayout->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  }
  for (int c = 0; c < columns; ++c) m_gridLayout->setColumnStretch(c, 1);
}

void StationWindow::Buttons() {
  const bool running = Running();
  m_choose->setEnabled(!running);
  m_start->setEnabled(!running);
  const int level = running ? m_run->StopLevel() : 0;
  m_stop->setEnabled(running && !m_closeWhenEnded &&
                     (level == 0 || (level == 1 && UpdatesRunning() > 0)));
  m_stop->setText(level == 0 ? Text(StationText::Stop) : Text(StationText::EndUpdates));
}

void StationWindow::Changed() {
  if (m_changedHook) m_changedHook();
}

void StationWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_painted) return;
  m_painted = true;
  if (m_firstPaintHook) QTimer::singleShot(0, this, m_firstPaintHook);
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}
