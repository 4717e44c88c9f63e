/*
 * Runs a firmware update bench behind a Qt window. Starting re-reads and confirms the image, opens
 * the record file, builds a Run and hands it to a worker thread. The loop there reports through
 * StationView, and Run turns the reports into calls queued to the window's thread. Ports and
 * totals wait in a mutex-guarded buffer that a timer empties into the tiles; messages and records
 * are queued directly. Stop requests go the other way, as an atomic count of presses that the loop
 * uses up. Ended() closes a run: it joins the thread, shows what is left and frees the Run.
 */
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
#include <mutex>

#include "app/texts.h"
#include "device/system_name.h"
#include "platform/child_process.h"
#include "platform/front_end_backend.h"
#include "platform/qt/station/station_tile.h"
#include "station/child_unit_runner.h"
#include "station/emulated_bench.h"
#include "station/record_file.h"
#include "station/station.h"
#include "station/station_child.h"
#include "station/station_loop.h"
#include "station/station_view.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Both texts of a pair need the same %1, %2 places, because callers apply .arg() to whichever one
// comes back.
QString Words(const char* english, const char* chinese) {
  return QString::fromUtf8(IsChineseUi() ? chinese : english);
}

// The widest a tile needs, in the window's own font's letters.
constexpr int kTileLetters = 22;

}  // namespace

// One station run: what the worker thread owns while its loop runs. The
// view's calls are copied and queued to the window's thread.
struct StationWindow::Run : StationView {
  Run(StationWindow* owner, std::string recordFile)
      : window(owner), records(std::move(recordFile)) {}

  // Progress comes many times a second per port: only the latest of each
  // is kept, and the window takes them at its own pace. A change of state
  // is kept in order, so that no result is missed.
  void PortChanged(const StationPort& port) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Searched from the back, so the match is the port's newest entry. With Updating at 10%
    // waiting, Updating at 40% overwrites it; a report with another state is appended, and what
    // follows is compared with that one.
    auto last = std::find_if(pendingPorts.rbegin(), pendingPorts.rend(),
                             [&](const StationPort& p) { return p.port == port.port; });
    if (last != pendingPorts.rend() && last->state == port.state) {
      *last = port;
    } else {
      pendingPorts.push_back(port);
    }
    Notify();
  }
  void TotalsChanged(const StationTotals& totals) override {
    std::lock_guard<std::mutex> lock(mutex);
    pendingTotals = totals;
    Notify();
  }
  // Called with the mutex held.
  void Notify() {
    // At most one Pending() call is outstanding: the flag stays up until Take() empties the
    // buffer, so a hundred reports between two flushes post one event.
    if (notified) return;
    notified = true;
    QMetaObject::invokeMethod(
        window, [w = window] { w->Pending(); }, Qt::QueuedConnection);
  }
  void Take(std::vector<StationPort>* ports, std::optional<StationTotals>* totals) {
    std::lock_guard<std::mutex> lock(mutex);
    // The caller's vector has to come in empty, since the swap makes it the new buffer.
    ports->swap(pendingPorts);
    *totals = pendingTotals;
    pendingTotals.reset();
    // Lowered under the same lock as the swap: a report is either among those just taken or finds
    // the flag down and queues a new Pending().
    notified = false;
  }
  void Line(const StationPort* port, const std::string& text) override {
    if (port != nullptr) return;  // the tile shows its port's
    QMetaObject::invokeMethod(
        window, [w = window, text] { w->Say(Q(text), false); }, Qt::QueuedConnection);
  }
  void Recorded(const AttemptRecord& record) override {
    // Path() and Halted() are read here, on the calling thread, as the capture is built. The
    // window gets copies and need not call into the station while the loop runs.
    QMetaObject::invokeMethod(
        window,
        [w = window, record, path = records.Path(), halted = station->Halted()] {
          w->Recorded(record, path, halted);
        },
        Qt::QueuedConnection);
  }

  HidBackend& Backend() { return bench ? bench->Backend() : *backend; }

  StationWindow* window;
  RecordFile records;
  StationChildSetup child;
  std::unique_ptr<ChildUnitRunner> runner;
  std::unique_ptr<EmulatedBench> bench;
  std::unique_ptr<HidBackend> backend;
  // Built from the runner and the records and declared after them, so it is destroyed before them.
  std::unique_ptr<Station> station;
  StationLoopHooks hooks;

  std::mutex mutex;
  std::vector<StationPort> pendingPorts;
  std::optional<StationTotals> pendingTotals;
  bool notified = false;
};

StationWindow::StationWindow(StationOptions options, std::string cli, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_cli(std::move(cli)) {
  setWindowTitle(Words("Korvex Update Station", "Korvex 固件升级工作站"));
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

  m_choose = new QPushButton(Words("Choose image…", "选择固件…"), this);
  m_start =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), Words("Start", "开始"), this);
  m_stop =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), Words("Stop", "停止"), this);
  m_choose->setAccessibleName(Words("Choose the firmware image", "选择固件文件"));
  m_start->setAccessibleName(Words("Start the station", "开始工作站"));
  m_stop->setAccessibleName(Words("Stop the station", "停止工作站"));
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
  m_message->setAccessibleName(Words("Station message", "工作站消息"));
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

  m_imageLabel->setText(Words("No image chosen", "未选择固件"));
  ShowTotals({});
  m_recordLabel->setText(Words("Records: ", "记录：") +
                         (m_options.recordFile.empty()
                              ? Q(DefaultRecordFolder()) + QStringLiteral("/station-….jsonl")
                              : Q(m_options.recordFile)));
  Say(Words("Choose the image, then Start. Each controller plugged in is updated once.",
            "请选择固件，然后点击“开始”。每个插入的手柄更新一次。"),
      false);
  Buttons();
  resize(1000, 700);
}

StationWindow::~StationWindow() {
  if (m_worker.joinable()) {
    // Nothing may outlive the window: the updates under way are ended.
    m_stopPresses += 2;
    // Waits until the loop has returned. Destroying a thread that is still joinable would
    // terminate the program, and the loop uses the Run and m_stopPresses to its end. Calls still
    // queued to the window are dropped by Qt with the object.
    m_worker.join();
  }
}

// Counts the states last given to the tiles, not the loop's own, so it needs no lock but must be
// called on the window's thread.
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
  // Enter accepts a start, but when updates would be ended it lands on Cancel, so a stray key
  // press does not leave controllers without firmware.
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
  std::string error;
  if (!ReadCheckedImage(path, &image, &error)) {
    Say(Q(error), true);
    return false;
  }
  std::vector<StationConfirmation> confirmations = StationConfirmations(image);
  if (confirmations.empty()) {
    Say(Q(StationFitsNothing()), true);
    return false;
  }
  // Members change only once both checks have passed, so a bad file leaves the earlier image, path
  // and confirmations in place. StartStation() passes m_imagePath itself as path, and the
  // self-assignment leaves it as it was.
  m_image = image;
  m_imagePath = path;
  m_confirmations = std::move(confirmations);
  QString versions;
  for (const StationConfirmation& c : m_confirmations) {
    if (!versions.isEmpty()) versions += QStringLiteral(" / ");
    versions += Q(c.text);
  }
  m_imageLabel->setText(Q(StationFileName(path)) + QStringLiteral(" — ") + versions);
  m_imageLabel->setToolTip(Q(path));
  Say(Words("Image checked. Start updates every controller plugged in.",
            "固件已检查。点击“开始”更新每个插入的手柄。"),
      false);
  Buttons();
  return true;
}

void StationWindow::ChooseImage() {
  if (Running()) return;
  QString chosen;
  if (m_chooserHook) {
    chosen = m_chooserHook();
  } else {
    chosen = QFileDialog::getOpenFileName(this, Words("Choose the firmware image", "选择固件文件"),
                                          QDir::currentPath(),
                                          Words("Firmware image (*.dat)", "固件文件 (*.dat)"));
  }
  if (chosen.isEmpty()) return;
  LoadImage(chosen.toStdString());
}

bool StationWindow::StartStation() {
  if (Running()) return false;
  // A cancelled dialog and a refused file both leave m_image empty, which ends the start; for a
  // refused file LoadImage() has already said why.
  if (!m_image) ChooseImage();
  if (!m_image) return false;
  const std::string unsupported = HostChildrenUnsupported();
  if (!unsupported.empty()) {
    Say(Q(unsupported), true);
    return false;
  }
  const QFileInfo cli(Q(m_cli));
  if (m_cli.empty() || !cli.isFile() || !cli.isExecutable()) {
    Say(Words("korvex-update-cli was not found beside this program (%1), and it updates each "
              "controller. Install korvex-update again, or put korvex-update-cli in that folder.",
              "未在本程序旁找到 korvex-update-cli（%1），每个手柄都由它更新。请重新安装 "
              "korvex-update，或将 korvex-update-cli 放入该文件夹。")
            .arg(m_cli.empty() ? QStringLiteral("?") : cli.absolutePath()),
        true);
    return false;
  }
  // The file may have changed since it was chosen: what is confirmed is
  // what the children are made to write.
  if (!LoadImage(m_imagePath)) return false;
  if (!m_options.yes && !Ask(Question::Confirm, Q(StationQuestion(m_confirmations)) +
                                                    QStringLiteral("\n\n") + Q(StationRequest()))) {
    Say(Words("Cancelled: nothing was written.", "已取消：未写入任何数据。"), false);
    return false;
  }

  auto run = std::make_unique<Run>(this, m_options.recordFile);
  std::string error;
  std::string notice;
  // Opened only after the confirmation, so a cancelled start does not touch the records, and
  // before the thread exists, so a failure can simply return.
  if (!run->records.Open(std::chrono::system_clock::now(), &error, &notice)) {
    Say(Words("Cannot write the records: ", "无法写入记录：") + Q(error) +
            Words(". Give a file you can write with --record.", "。请用 --record 指定可写的文件。"),
        true);
    return false;
  }
  // Read back after Open(), since the options may name no file.
  m_recordPath = run->records.Path();
  m_recordLabel->setText(Words("Records: ", "记录：") + Q(m_recordPath));

  run->child.cli = m_cli;
  run->child.image = HostAbsolutePath(m_imagePath);
  run->child.sha256 = m_image->sha256;
  run->child.confirmations = m_confirmations;
  run->child.simulate = m_options.simulate;
  run->child.simulatedControllers = m_options.simulatedControllers;
  run->child.simulatedReplyMs = m_options.simulatedReplyMs;
  // The lambda holds a copy of the setup, so child must be complete by now; later changes to
  // run->child would not reach the runner.
  run->runner = std::make_unique<ChildUnitRunner>(
      [child = run->child](const StationPort& port) { return StationChildArguments(child, port); });
  if (m_options.simulate) {
    run->bench = std::make_unique<EmulatedBench>(EmulatedBenchSetup{
        *m_options.simulate, m_options.simulatedControllers, m_options.simulatedReplyMs,
        std::chrono::milliseconds(m_options.simulatePlugEveryMs)});
    // The bench gets the address of hooks. The Run lives on the heap, so this address, like the
    // *run given to the station below, still holds after ownership moves to m_run.
    run->bench->Hook(&run->hooks);
  } else {
    run->backend = MakeFrontEndBackend(std::nullopt);
  }
  StationSetup setup;
  setup.imageName = StationFileName(m_imagePath);
  setup.imageSha256 = m_image->sha256;
  setup.maxParallel = m_options.maxParallel;
  setup.stationName = HostMachineName();
  setup.program = KORVEX_VERSION;
  run->station = std::make_unique<Station>(setup, *run->runner, run->records, *run);
  // Each true uses up one press, so a count of 2 answers two calls with a stop. During a run only
  // this hook lowers the count, so the test and the decrement together cannot take it below zero.
  run->hooks.stopRequested = [this] {
    if (m_stopPresses.load() <= 0) return false;
    --m_stopPresses;
    return true;
  };

  m_pressed = 0;
  // Reset before the thread starts: a press the last run did not use up would otherwise count
  // against this one.
  m_stopPresses = 0;
  m_states.clear();
  // The lists of raw tile pointers are emptied before the widgets they point to are deleted. A
  // layout item does not own its widget, so both need a delete.
  m_tiles.clear();
  m_tileList.clear();
  while (QLayoutItem* item = m_gridLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_columns = 0;
  ShowTotals({});
  if (!notice.empty()) {
    Say(Words("Left alone, not a record file of its own: ", "已跳过（不是普通记录文件）：") +
            Q(notice) + Words(". The records go to ", "。记录将写入 ") + Q(m_recordPath) +
            Words(".", "。"),
        true);
  } else {
    Say(Words("Plug controllers in; each one is updated once.", "请插入手柄，每个手柄更新一次。"),
        false);
  }

  // The window owns the Run and the thread borrows it: Ended() releases it only after the join,
  // and the destructor joins before the members go.
  m_run = std::move(run);
  Run* running = m_run.get();
  m_worker = std::thread([this, running] {
    RunStationLoop(*running->station, *running->runner, running->Backend(), kNoWaitable,
                   running->hooks);
    // Posted after the loop has returned, so the reports it queued to the window from this thread
    // are handled before Ended().
    QMetaObject::invokeMethod(
        this, [this] { Ended(); }, Qt::QueuedConnection);
  });
  Buttons();
  return true;
}

void StationWindow::RequestStop() {
  if (!Running()) return;
  // m_pressed is the stage the user has reached (0, 1 or 2) and belongs to the window's thread.
  // m_stopPresses is what the loop has yet to take, so it falls back to 0 while m_pressed stays.
  if (m_pressed == 0) {
    m_pressed = 1;
    ++m_stopPresses;
    Say(Words("Stopping: no new update starts; those under way finish. Press Stop again to end "
              "them.",
              "正在停止：不再开始新的更新，进行中的更新将完成。再次点击“停止”可立即结束它们。"),
        false);
  } else if (m_pressed == 1 && UpdatesRunning() > 0) {
    if (!Ask(Question::EndUpdates,
             Words("%1 updates are still running. Ending them now leaves those controllers "
                   "without working firmware until they are updated again. End them?",
                   "仍有 %1 个更新在进行。现在结束会使这些手柄在重新更新前无法正常使用。要结束吗？")
                 .arg(UpdatesRunning())))
      return;
    m_pressed = 2;
    ++m_stopPresses;
    Say(Words("Ending the updates under way…", "正在结束进行中的更新…"), false);
  }
  Buttons();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  if (!Running()) {
    event->accept();
    return;
  }
  // Refused for now: Ended() calls close() again after the join, and then Running() is false and
  // the event is accepted.
  event->ignore();
  if (m_closeWhenEnded) return;
  if (UpdatesRunning() > 0 && m_pressed < 2) {
    if (!Ask(Question::EndUpdates,
             Words("%1 updates are still running. Closing ends them and leaves those controllers "
                   "without working firmware until they are updated again. Close anyway?",
                   "仍有 %1 个更新在进行。关闭会结束它们，使这些手柄在重新更新前无法正常使用。"
                   "仍要关闭吗？")
                 .arg(UpdatesRunning())))
      return;
    // Brings the presses to two in all: from 0 it adds 2, and from 1, when Stop was already
    // pressed, it adds 1.
    m_stopPresses += 2 - m_pressed;
    m_pressed = 2;
  } else if (m_pressed == 0) {
    ++m_stopPresses;
    m_pressed = 1;
  }
  m_closeWhenEnded = true;
  Say(Words("Closing once the station has stopped…", "工作站停止后将关闭…"), false);
  Buttons();
}

void StationWindow::Ended() {
  // The join also makes Running() false, which Buttons() and the second close() below depend on.
  if (m_worker.joinable()) m_worker.join();
  m_flush->stop();
  // Needs m_run, so it has to come before the reset.
  Flush();  // what the loop showed last
  m_run.reset();
  Say(Words("Stopped. Start runs the station again.", "已停止。点击“开始”可再次运行工作站。"),
      false);
  Buttons();
  if (m_closeWhenEnded) {
    m_closeWhenEnded = false;
    close();
  }
}

void StationWindow::Pending() {
  // A running timer is not restarted: reports coming faster than its interval would keep pushing
  // the flush back and the tiles would stand still.
  if (!m_flush->isActive()) m_flush->start();
}

void StationWindow::Flush() {
  if (!m_run) return;
  std::vector<StationPort> ports;
  std::optional<StationTotals> totals;
  m_run->Take(&ports, &totals);
  // Shown in the order queued, so a port that changed state twice since the last flush passes
  // through both and ends on the newest.
  for (const StationPort& port : ports) ShowPort(port);
  if (totals) ShowTotals(*totals);
}

void StationWindow::ShowPort(const StationPort& port) {
  auto found = std::find_if(m_tiles.begin(), m_tiles.end(),
                            [&](const auto& entry) { return entry.first == port.port; });
  size_t index = 0;
  if (found == m_tiles.end()) {
    auto* tile = new StationTile(m_grid);
    // m_tiles, m_tileList and m_states run in parallel: one index means the same port in each, so
    // they grow together here and are cleared together in StartStation().
    m_tiles.emplace_back(port.port, tile);
    m_tileList.push_back(tile);
    m_states.push_back(port.state);
    index = m_tiles.size() - 1;
    // Arrange() computes at least 1 column, so 0 gets past its early return and the new tile is
    // placed even when the count stays the same.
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
  QString text =
      Words("Succeeded %1   Failed %2   Already current %3", "成功 %1   失败 %2   已是最新 %3")
          .arg(totals.succeeded)
          .arg(totals.failed)
          .arg(totals.alreadyCurrent);
  if (totals.refused > 0) text += Words("   Refused %1", "   已拒绝 %1").arg(totals.refused);
  if (totals.stopped > 0) text += Words("   Stopped %1", "   已停止 %1").arg(totals.stopped);
  m_totalsLabel->setText(text);
  m_totalsLabel->setAccessibleName(text);
  // One decimal is shown: 12.34 reads "12.3 per hour".
  m_rateLabel->setText(Words("%1 per hour", "每小时 %1 个").arg(totals.perHour, 0, 'f', 1));
  Changed();
}

void StationWindow::Recorded(const AttemptRecord&, const std::string& path,
                             const std::string& halted) {
  if (path != m_recordPath) {
    m_recordPath = path;
    m_recordLabel->setText(Words("Records: ", "记录：") + Q(path));
  }
  if (!halted.empty()) {
    Say(Words("No new update starts: the records cannot be written (",
              "不再开始新的更新：无法写入记录（") +
            Q(halted) +
            Words("). Stop, then start again with a file you can write (--record).",
                  "）。请停止，然后用可写的文件（--record）重新开始。"),
        true);
  }
}

void StationWindow::Arrange() {
  if (m_tiles.empty()) return;
  // With an M 20 pixels wide a tile needs 20 * 22 = 440, so a viewport of 1000 holds 1000 / 440 =
  // 2 columns. The clamp keeps at least one column in a narrow window and no more columns than
  // tiles.
  const int tileWidth = fontMetrics().horizontalAdvance(QLatin1Char('M')) * kTileLetters;
  const int width = std::max(1, m_scroll->viewport()->width());
  const int columns =
      std::clamp(width / std::max(1, tileWidth), 1, static_cast<int>(m_tiles.size()));
  if (columns == m_columns) return;
  m_columns = columns;
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    StationTile* tile = m_tiles[i].second;
    m_gridLayout->removeWidget(tile);
    // Filled row by row: with 2 columns, index 3 goes to row 1, column 1.
    m_gridLayout->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  }
  for (int c = 0; c < columns; ++c) m_gridLayout->setColumnStretch(c, 1);
}

void StationWindow::Buttons() {
  const bool running = Running();
  m_choose->setEnabled(!running);
  m_start->setEnabled(!running);
  // Stop is open before the first press, and after it only while there are updates left to end. A
  // close that is waiting for the station shuts it, as the presses have been counted already.
  m_stop->setEnabled(running && !m_closeWhenEnded &&
                     (m_pressed == 0 || (m_pressed == 1 && UpdatesRunning() > 0)));
  m_stop->setText(m_pressed == 0 ? Words("Stop", "停止") : Words("End updates", "结束更新"));
}

void StationWindow::Changed() {
  if (m_changedHook) m_changedHook();
}

void StationWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_painted) return;
  // Set even when there is no hook, so a hook must be installed before the window is first
  // painted. The zero timer runs it from the event loop, after this paint has returned.
  m_painted = true;
  if (m_firstPaintHook) QTimer::singleShot(0, this, m_firstPaintHook);
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}
