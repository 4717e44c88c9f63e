// What a station window does, whatever draws it: the image chosen and
// confirmed, Start, Stop and closing, what the run shows handed to the
// window's thread. A window implements StationWindowView (its controls,
// boxes and chooser) and calls StationFront from its own thread, as the
// dialogs' windows do with CUpdateDlg.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "station/station_image.h"
#include "station/station_port.h"
#include "station/station_session.h"
#include "station/station_window_options.h"

struct StationButtons {
  bool choose = true;
  bool start = true;
  bool stop = false;
  std::string stopText;  // "Stop", or "End updates" once pressed
};

class StationWindowView {
 public:
  virtual ~StationWindowView() = default;
  // The message under the top; problem: said as one (red, an icon).
  virtual void Say(const std::string& text, bool problem) = 0;
  // OK or Cancel; confirm: OK is the default, else Cancel is.
  virtual bool Ask(const std::string& text, bool confirm) = 0;
  // The system's chooser in the current folder, *.dat; nullopt when cancelled.
  virtual std::optional<std::string> ChooseImageFile() = 0;
  virtual void ShowImage(const std::string& text) = 0;
  virtual void ShowRecords(const std::string& text) = 0;
  virtual void ShowTotals(const StationTotals& totals) = 0;
  virtual void ClearTiles() = 0;
  virtual void ShowPort(const StationPort& port) = 0;
  // How many tiles show an update under way.
  virtual int UpdatesRunning() const = 0;
  virtual void ShowButtons(const StationButtons& buttons) = 0;
  // Whether the file is there to be run.
  virtual bool CanRun(const std::string& program) const = 0;
  virtual std::unique_ptr<HidBackend> MakeUsbBackend() = 0;
  // Runs call on the window's thread soon; from any thread. Dropped when
  // the window is gone.
  virtual void Post(std::function<void()> call) = 0;
  // From any thread: calls StationFront::Flush on the window's thread
  // within a quarter second or so, once however often asked meanwhile.
  virtual void FlushSoon() = 0;
  // The station has stopped after the window was asked to close: close it.
  virtual void CloseNow() = 0;
};

class StationFront {
 public:
  // cli: korvex-update-cli's file, whose children update the controllers.
  StationFront(StationOptions options, std::string cli, StationWindowView& view);

  // The first texts; once the view can show them.
  void ShowIdle();
  // Reads and checks the image; false (and says why) when it fits nothing.
  bool OpenImage(const std::string& path);
  void ChooseImage();
  // Confirms the versions and starts the station; false when it did not.
  bool Start();
  // The first press starts no new update; the next one (asked first)
  // ends those under way.
  void Stop();
  // The window is asked to close: true when it may close now; otherwise it
  // asks first when updates run, and closes (CloseNow) once they ended.
  bool CloseRequested();
  // The system asks the program to end (a signal, the end of the
  // session): as Stop pressed twice, without asking, then closes
  // (CloseNow) once the updates under way have ended and are recorded.
  void EndNow();
  // What the run showed since the last call.
  void Flush();

  bool Running() const { return m_run != nullptr; }
  bool HasImage() const { return m_image.has_value(); }
  const StationTotals& Totals() const { return m_totals; }
  const std::string& RecordPath() const { return m_recordPath; }

 private:
  void Ended();
  void Buttons();

  StationOptions m_options;
  std::string m_cli;
  StationWindowView& m_view;
  std::optional<CheckedImage> m_image;
  std::string m_imagePath;
  std::vector<StationConfirmation> m_confirmations;
  StationTotals m_totals;
  std::string m_recordPath;
  bool m_closeWhenEnded = false;
  bool m_ending = false;  // EndNow: nothing new starts
  std::unique_ptr<StationSession> m_run;
};
