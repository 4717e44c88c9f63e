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

#include "station/station_image.h"
#include "station/station_port.h"
#include "station/station_session.h"
#include "station/station_window_options.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class StationTile;

class StationWindow : public QWidget {
 public:
  // cli: korvex-update-cli's file, whose children update the controllers.
  StationWindow(StationOptions options, std::string cli, QWidget* parent = nullptr);
  ~StationWindow() override;
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  // Reads and checks the image; false (and says why) when it fits nothing.
  bool LoadImage(const std::string& path);
  // Asks for an image in the current folder.
  void ChooseImage();
  // Confirms the versions and starts the station; false when it did not.
  bool StartStation();
  // Stop: the first press starts no new update; the next one (asked
  // first) ends those under way.
  void RequestStop();
  bool Running() const { return m_run != nullptr; }
  int UpdatesRunning() const;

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
  const StationTotals& Totals() const { return m_totals; }
  QString Message() const;
  QString RecordPath() const { return QString::fromStdString(m_recordPath); }
  QPushButton* StartButton() const { return m_start; }
  QPushButton* StopButton() const { return m_stop; }
  QPushButton* ChooseButton() const { return m_choose; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool Ask(Question question, const QString& text);
  void Say(const QString& text, bool problem);
  void Pending();
  void Flush();
  void ShowPort(const StationPort& port);
  void ShowTotals(const StationTotals& totals);
  void Recorded(const std::string& path, const std::string& halted);
  void Ended();
  void Arrange();
  void Buttons();
  void Changed();

  StationOptions m_options;
  std::string m_cli;
  std::optional<CheckedImage> m_image;
  std::string m_imagePath;
  std::vector<StationConfirmation> m_confirmations;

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
  StationTotals m_totals;
  std::string m_recordPath;
  std::vector<StationPort::State> m_states;  // per tile, for UpdatesRunning

  std::unique_ptr<StationSession> m_run;
  bool m_closeWhenEnded = false;
  bool m_painted = false;

  QuestionHook m_questionHook;
  FileChooserHook m_chooserHook;
  std::function<void()> m_changedHook;
  std::function<void()> m_firstPaintHook;
};
