// The tile area of the Win32 station window: a child window holding one
// tile per port, each made of ordinary controls (the port, an icon, the
// large state word, a named progress bar, the detail and the versions),
// so that a screen reader finds each as it finds a dialog's. Laid out in
// as many columns as the width takes, scrolled when the rows do not fit.
// All on the window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/station_port.h"
#include "station/station_tile_texts.h"

class Win32StationTiles {
 public:
  // Registers the area's window class (before the dialog that holds one).
  static bool Register();
  // The object behind an area made from the dialog's resource.
  static Win32StationTiles* Of(void* area);

  // Shows a port; its tile is made the first time. Returns what the tile
  // now says for a screen reader when it changed (a phase, a result),
  // else empty.
  std::string Show(const StationPort& port);
  void Clear();
  // The fonts for this DPI; the tiles are laid out again.
  void SetDpi(unsigned dpi);
  int UpdatesRunning() const;
  size_t Count() const { return m_tiles.size(); }

  // For the window procedure.
  intptr_t Handle(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

 private:
  static constexpr int kParts = 7;  // TILE_PORT … TILE_VERSIONS
  struct Tile {
    std::string port;
    StationTileTexts shown;
    StationPort::State state = StationPort::State::Empty;
    void* parts[kParts] = {};
    std::string spoken;  // what was last announced
  };

  void Arrange();
  void Scroll(int to);
  void MakeFonts();
  void PaintFrames(void* dc);
  void DrawIcon(const void* item);

  void* m_window = nullptr;
  unsigned m_dpi = 96;
  void* m_portFont = nullptr;
  void* m_wordFont = nullptr;
  void* m_detailFont = nullptr;
  std::vector<Tile> m_tiles;
  int m_tileWidth = 0;
  int m_tileHeight = 0;
  int m_columns = 1;
  int m_contentHeight = 0;
  int m_scroll = 0;
};
