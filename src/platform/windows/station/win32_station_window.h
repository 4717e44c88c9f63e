// The station's window on Win32: a modeless dialog from the resource
// script (the image and its versions, the totals, the rate, the record's
// path, Choose/Start/Stop, a message) over the tile area. The station
// itself runs in a StationSession on its worker thread; what it shows is
// posted to this window's thread, never sent, so that the loop never
// waits for the window (nor the window, ending the loop, for it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/station_image.h"
#include "station/station_session.h"
#include "station/station_window_options.h"
#include "station/station_window_texts.h"

class Win32StationTiles;

class Win32StationWindow {
 public:
  // cli: korvex-update-cli.exe's file, whose children update the controllers.
  Win32StationWindow(StationOptions options, std::string cli);
  ~Win32StationWindow();
  Win32StationWindow(const Win32StationWindow&) = delete;
  Win32StationWindow& operator=(const Win32StationWindow&) = delete;

  // Makes and shows the window; false (GetLastError) when it could not.
  bool Create();
  // Runs the window until it is closed; the program's exit status.
  int Run();

  // For the dialog procedure; window is the HWND.
  intptr_t Handle(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

 private:
  bool Running() const { return m_run != nullptr; }
  void OnInit(void* window);
  void Begin();
  bool LoadStationImage(const std::string& path);
  void ChooseImage();
  bool StartStation();
  void RequestStop();
  void Close();
  void Ended();
  void Flush();
  bool Ask(const std::string& text, bool confirm, int focusAfter);
  void Say(const std::string& text, bool problem);
  void ShowTotals(const StationTotals& totals);
  void Buttons();
  void Focus(int id);
  void MakeFonts();
  void Layout();
  void SetText(int id, const std::string& text);
  // Runs call on the window's thread, later; dropped when the window is gone.
  void Post(std::function<void()> call);

  StationOptions m_options;
  std::string m_cli;
  void* m_window = nullptr;  // HWND
  Win32StationTiles* m_tiles = nullptr;
  unsigned m_dpi = 96;
  void* m_font = nullptr;      // HFONT
  void* m_boldFont = nullptr;  // HFONT
  void* m_bigIcon = nullptr;
  void* m_smallIcon = nullptr;
  bool m_problem = false;
  bool m_flushDue = false;
  bool m_closeWhenEnded = false;
  bool m_painted = false;

  std::optional<CheckedImage> m_image;
  std::string m_imagePath;
  std::vector<StationConfirmation> m_confirmations;
  std::unique_ptr<StationSession> m_run;
};
