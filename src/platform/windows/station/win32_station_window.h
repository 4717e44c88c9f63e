// The station's window on Win32: a modeless dialog from the resource
// script (the image and its versions, the totals, the rate, the record's
// path, Choose/Start/Stop, a message) over the tile area; StationFront
// does what it does. What the run shows is posted to this window's thread,
// never sent, so that the loop never waits for the window (nor the window,
// ending the loop, for it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/station_front.h"
#include "station/station_window_options.h"

class Win32StationTiles;

class Win32StationWindow : private StationWindowView {
 public:
  // cli: korvex-update-cli.exe's file, whose children update the controllers.
  Win32StationWindow(StationOptions options, std::string cli);
  ~Win32StationWindow() override;
  Win32StationWindow(const Win32StationWindow&) = delete;
  Win32StationWindow& operator=(const Win32StationWindow&) = delete;

  // Makes and shows the window; false (GetLastError) when it could not.
  bool Create();
  // Runs the window until it is closed; the program's exit status.
  int Run();

  // For the dialog procedure; window is the HWND.
  intptr_t Handle(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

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
  int UpdatesRunning() const override;
  void ShowButtons(const StationButtons& buttons) override;
  bool CanRun(const std::string& program) const override;
  std::unique_ptr<HidBackend> MakeUsbBackend() override;
  void Post(std::function<void()> call) override;
  void FlushSoon() override;
  void CloseNow() override;

  void OnInit(void* window);
  void Focus(int id);
  void MakeFonts();
  void Layout();
  std::vector<int> FactsShape() const;
  int FactsBesideButtons() const;
  int FullWidth() const;
  void LayOutFactsAgainIfNeeded();
  void SetText(int id, const std::string& text);
  void Announce(const std::string& text);
  // The phases and results the last flush showed, as one announcement.
  void SayWhatChanged();

  StationOptions m_options;
  // HWND; set before a run starts and cleared only after it ended, so the
  // station's thread (Post, FlushSoon) reads it unchanged.
  void* m_window = nullptr;
  Win32StationTiles* m_tiles = nullptr;
  unsigned m_dpi = 96;
  std::vector<int> m_factsShape;
  void* m_font = nullptr;      // HFONT
  void* m_boldFont = nullptr;  // HFONT
  void* m_bigIcon = nullptr;
  void* m_smallIcon = nullptr;
  bool m_problem = false;
  bool m_flushDue = false;
  bool m_painted = false;
  int m_focusAfterBox = 0;  // the button that asked
  std::string m_spoken;     // what SayWhatChanged says next
  // Last: its run ends first, while the window it shows on still exists.
  StationFront m_front;
};
