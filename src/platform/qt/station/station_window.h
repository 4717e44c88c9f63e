// The station's window: the image and its versions, the totals, Start and
// Stop, and a tile per port. The station itself (its loop, ports and
// records) runs on a worker thread; what it shows is handed to this
// thread queued, so the loop never waits for the window.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/station_front.h"
#include "station/station_image.h"
#include "station/station_port.h"
#include "station/station_window_options.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class StationTile;

class StationWindow : public QWidget, private StationWindowView {
 public:
  // cli: korvex-update-cli's file, whose children update the controllers.
  StationWindow(StationOptions options, std::string cli, QWidget* parent = nullptr);
  ~StationWindow() override;
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  // Reads and checks the image; false (and says why) when it fits nothing.
  bool LoadImage(const std::string& path) { return m_front.OpenImage(path); }
  // Asks for an image in the current folder.
  void ChooseImage() { m_front.ChooseImage(); }
  // Confirms the versions and starts the station; false when it did not.
  bool StartStation() { return m_front.Start(); }
  // Stop: the first press starts no new update; the next one (asked
  // first) ends those under way.
  void RequestStop() { m_front.Stop(); }
  bool Running() const { return m_front.Running(); }
  // The system asks the program to end: any question open is dismissed,
  // the updates under way are ended as by Stop twice, then it closes.
  void EndNow();
  int UpdatesRunning() const override;

  // Stand-ins for the questions (tests, screenshots); on this thread.
  enum class Question { Confirm, EndUpdates };
  using QuestionHook = std::function<bool(Question, const QString& text)>;
  void SetQuestionHook(QuestionHook hook) { m_questionHook = std::move(hook); }
  using FileChooserHook = std::function<QString()>;
  void SetFileChooserHook(FileChooserHook hook) { m_chooserHook = std::move(hook); }
  // After anything shown changed.
  void SetChangedHook(std::function<void()> hook) { m_changedHook = std::move(hook); }
  void SetFirstPaintHook(std::function<void()> hook) { m_firstPaintHook = std::move(hook); }

  const std::vector<StationTile*>& Tiles() const { return m_tileList; }
  const StationTotals& Totals() const { return m_front.Totals(); }
  QString Message() const;
  QString RecordPath() const { return QString::fromStdString(m_front.RecordPath()); }
  QPushButton* StartButton() const { return m_start; }
  QPushButton* StopButton() const { return m_stop; }
  QPushButton* ChooseButton() const { return m_choose; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // StationWindowView
  void Say(const std::string& text, bool problem) override;
  bool Ask(const std::string& text, bool confirm) override;
  std::optional<std::string> ChooseImageFile() override;
  void ShowImage(const std::string& text) override;
  void ShowRecords(const std::string& text) override;
  void ShowTotals(const StationTotals& totals) override;
  void ClearTiles() override;
  void ShowPort(const StationPort& port) override;
  void ShowButtons(const StationButtons& buttons) override;
  bool CanRun(const std::string& program) const override;
  std::unique_ptr<HidBackend> MakeUsbBackend() override;
  void Post(std::function<void()> call) override;
  void FlushSoon() override;
  void CloseNow() override;

  void Arrange();
  void Changed();

  QLabel* m_imageLabel = nullptr;
  QLabel* m_totalsLabel = nullptr;
  QLabel* m_rateLabel = nullptr;
  QLabel* m_recordLabel = nullptr;
  QLabel* m_message = nullptr;
  QLabel* m_messageIcon = nullptr;
  QPushButton* m_choose = nullptr;
  QPushButton* m_start = nullptr;
  QPushButton* m_stop = nullptr;
  QScrollArea* m_scroll = nullptr;
  QTimer* m_flush = nullptr;
  QWidget* m_grid = nullptr;
  QGridLayout* m_gridLayout = nullptr;
  int m_columns = 0;

  std::vector<std::pair<std::string, StationTile*>> m_tiles;  // in the order first seen
  std::vector<StationTile*> m_tileList;
  std::vector<StationPort::State> m_states;  // per tile, for UpdatesRunning
  bool m_painted = false;

  QuestionHook m_questionHook;
  FileChooserHook m_chooserHook;
  std::function<void()> m_changedHook;
  std::function<void()> m_firstPaintHook;
  // Last: its run ends first, while the controls it shows on still exist.
  StationFront m_front;
};
