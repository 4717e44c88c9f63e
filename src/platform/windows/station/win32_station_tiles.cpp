/*
 * Shows the service bench as a scrolling grid of tiles, one for each controller port, inside a
 * single child window. AreaProcedure makes a Win32StationTiles for each window of the class and
 * frees it with the window; Of finds it again from the handle. Show adds or updates a tile and
 * keeps the texts it last displayed, and later painting takes its colours and icons from those.
 * Arrange works out columns, tile size and scroll position and places the controls, so changes of
 * size, DPI, scroll position or number of tiles end there. Register has to succeed before such a
 * window can be made.
 */
#include "platform/windows/station/win32_station_tiles.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/windows/utf16.h"
#include "station/station_window_texts.h"

#include <windows.h>

#include <commctrl.h>

#include "platform/windows/station/station_resource_ids.h"

namespace {

// Colour backs the word and the icon up; it is never alone.
COLORREF ColourOf(TileLook look) {
  switch (look) {
    case TileLook::Updating:
      return RGB(0x1f, 0x5f, 0xbf);
    case TileLook::Waiting:
      return RGB(0x55, 0x55, 0x55);
    case TileLook::Good:
      return RGB(0x1b, 0x7a, 0x2e);
    case TileLook::Bad:
      return RGB(0xb3, 0x26, 0x1e);
    case TileLook::Stopped:
      return RGB(0x8a, 0x5a, 0x00);
    // Empty leaves the switch for the grey below, which a value outside the enumeration would get
    // too.
    case TileLook::Empty:
      break;
  }
  return RGB(0x77, 0x77, 0x77);
}

// Local time such as "14:05:09": eight characters and a closing zero, well within the 16. Gives an
// empty string if the conversion or the formatting fails.
std::string TimeOfDay(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_s(&local, &seconds) != 0) return {};
  char text[16];
  return std::strftime(text, sizeof text, "%H:%M:%S", &local) > 0 ? text : std::string();
}

// The height is negative because CreateFontW then takes it as the height of the characters,
// without the internal leading. 14 points at 96 DPI give 14 * 96 / 72, rounded to 19, so -19. The
// caller owns the font and has to delete it.
HFONT MakeFont(unsigned dpi, int points, bool bold) {
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0,
                     bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                     L"Microsoft YaHei UI");
}

// Measures with the font selected into the window's DC, as the metrics are those of the selected
// font. The old font goes back in before the DC is released. letterWidth, if given, receives the
// width of an "M".
int HeightOf(HWND window, HFONT font, int* letterWidth = nullptr) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (letterWidth != nullptr) {
    SIZE size{};
    GetTextExtentPoint32W(dc, L"M", 1, &size);
    *letterWidth = size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics.tmHeight;
}

void SetText(HWND control, const std::string& text) {
  SetWindowTextW(control, Widen(text).c_str());
}

// The widest a tile needs, in the port font's letters.
constexpr int kTileLetters = 22;

// Ties the object's life to its window: made at WM_NCCREATE, kept in the window's user data,
// deleted at WM_NCDESTROY. A message that finds no object there, before the first or after the
// second, gets the default handling.
LRESULT CALLBACK AreaProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Win32StationTiles));
  }
  auto* tiles = reinterpret_cast<Win32StationTiles*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tiles == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Cleared before the delete, so that a message arriving afterwards finds no object instead of
    // a freed one.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete tiles;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return tiles->Handle(window, message, wParam, lParam);
}

}  // namespace

bool Win32StationTiles::Register() {
  WNDCLASSW area{};
  area.style = CS_HREDRAW | CS_VREDRAW;
  area.lpfnWndProc = AreaProcedure;
  area.hInstance = GetModuleHandleW(nullptr);
  area.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  area.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  area.lpszClassName = STATION_TILES_CLASS;
  // A class that is already registered counts as success, so calling this again does no harm.
  return RegisterClassW(&area) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// area must be a window of this class, because its user data is taken for the object without a
// check. The result is null once the window has been through WM_NCDESTROY. The window keeps
// ownership.
Win32StationTiles* Win32StationTiles::Of(void* area) {
  return reinterpret_cast<Win32StationTiles*>(
      GetWindowLongPtrW(static_cast<HWND>(area), GWLP_USERDATA));
}

// Finds the tile by its port name and makes it on first sight; it then stays until Clear. Returns
// the text to be spoken only when it differs from the tile's last one, otherwise an empty string,
// so repeated progress reports do not repeat the announcement.
std::string Win32StationTiles::Show(const StationPort& port) {
  HWND area = static_cast<HWND>(m_window);
  auto found = std::find_if(m_tiles.begin(), m_tiles.end(),
                            [&](const Tile& tile) { return tile.port == port.port; });
  if (found == m_tiles.end()) {
    Tile tile;
    tile.port = port.port;
    // The identifiers follow the tile's place in m_tiles: the third tile starts at 2000 + 2 * 8 =
    // 2016. DrawIcon and WM_CTLCOLORSTATIC reckon back from them, so tiles must not be reordered
    // or removed singly, and kParts must not exceed IDC_TILE_PARTS.
    const int first = IDC_TILE_FIRST + static_cast<int>(m_tiles.size()) * IDC_TILE_PARTS;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // In this order: a screen reader names the bar after the label before it.
    const struct {
      const wchar_t* type;
      DWORD style;
    } parts[kParts] = {
        {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS},
        {L"STATIC", SS_OWNERDRAW},
        {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS},
        {L"STATIC", SS_LEFT | SS_NOPREFIX},
        {PROGRESS_CLASSW, 0},
        {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL},
        {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS},
    };
    for (int p = 0; p < kParts; ++p) {
      tile.parts[p] = CreateWindowExW(
          0, parts[p].type, L"", WS_CHILD | WS_VISIBLE | parts[p].style, 0, 0, 0, 0, area,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(first + p)), instance, nullptr);
    }
    SetText(static_cast<HWND>(tile.parts[TILE_BAR_NAME]),
            FillIn(StationWindowText(StationText::TileBarName), {port.port}));
    SendMessageW(static_cast<HWND>(tile.parts[TILE_BAR]), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    m_tiles.push_back(tile);
    found = m_tiles.end() - 1;
    MakeFonts();  // gives the new controls theirs
    Arrange();
  }
  Tile& tile = *found;
  const StationTileTexts texts = TileTextsOf(port, TimeOfDay(port.lastTime));
  const StationTileTexts& was = tile.shown;
  // A tile that has shown nothing yet has an empty port text; then every part is written, whatever
  // the comparisons say.
  const bool fresh = was.port.empty();
  // Only what changed is touched: a bar moves many times a second.
  if (fresh || texts.port != was.port)
    SetText(static_cast<HWND>(tile.parts[TILE_PORT]), texts.port);
  if (fresh || texts.word != was.word)
    SetText(static_cast<HWND>(tile.parts[TILE_WORD]), texts.word);
  if (fresh || texts.detail != was.detail) {
    std::string detail = texts.detail;
    // The edit-style static control breaks lines at "\r\n". After a replacement the "\n" sits at
    // at + 1, so the search goes on from at + 2 and does not find the same one again.
    for (size_t at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at + 2))
      detail.replace(at, 1, "\r\n");
    SetText(static_cast<HWND>(tile.parts[TILE_DETAIL]), detail);
  }
  if (fresh || texts.versions != was.versions)
    SetText(static_cast<HWND>(tile.parts[TILE_VERSIONS]), texts.versions);
  HWND bar = static_cast<HWND>(tile.parts[TILE_BAR]);
  if (fresh || texts.bar != was.bar) ShowWindow(bar, texts.bar ? SW_SHOW : SW_HIDE);
  if (fresh || texts.percent != was.percent) SendMessageW(bar, PBM_SETPOS, texts.percent, 0);
  if (fresh || texts.look != was.look) {
    InvalidateRect(static_cast<HWND>(tile.parts[TILE_ICON]), nullptr, TRUE);
    InvalidateRect(static_cast<HWND>(tile.parts[TILE_WORD]), nullptr, TRUE);
    // The frame's colour: this tile's only, not the whole bench.
    const int index = static_cast<int>(found - m_tiles.begin());
    // Same geometry as Arrange. With 3 columns, tiles of 400 by 240 and a scroll of 100, index 4
    // is column 1, row 1: from (400, 140) to (800, 380).
    const RECT frame{
        (index % m_columns) * m_tileWidth, (index / m_columns) * m_tileHeight - m_scroll,
        (index % m_columns + 1) * m_tileWidth, (index / m_columns + 1) * m_tileHeight - m_scroll};
    InvalidateRect(area, &frame, TRUE);
  }
  // Only now, because was refers to tile.shown and the comparisons above need the old texts. The
  // areas invalidated above are painted by later messages, which then read the new look from here.
  tile.shown = texts;
  tile.state = port.state;
  if (texts.spoken == tile.spoken) return {};
  tile.spoken = texts.spoken;
  return texts.spoken;
}

// Destroys the controls before forgetting their handles. The next tile starts again at
// IDC_TILE_FIRST, which is free by then.
void Win32StationTiles::Clear() {
  for (Tile& tile : m_tiles) {
    for (void* part : tile.parts) DestroyWindow(static_cast<HWND>(part));
  }
  m_tiles.clear();
  m_scroll = 0;
  Arrange();
  InvalidateRect(static_cast<HWND>(m_window), nullptr, TRUE);
}

// Counts by the state each port had at its last Show, so after Clear the answer is 0.
int Win32StationTiles::UpdatesRunning() const {
  return static_cast<int>(std::count_if(m_tiles.begin(), m_tiles.end(), [](const Tile& tile) {
    return tile.state == StationPort::State::Updating;
  }));
}

// A DPI of 0 is taken as 96. With an unchanged DPI the fonts are kept and merely handed to the
// controls again, and the tiles are laid out anew.
void Win32StationTiles::SetDpi(unsigned dpi) {
  const unsigned wanted = dpi == 0 ? 96 : dpi;
  if (wanted != m_dpi) {
    // The fonts are made again for the new DPI, after the controls have the new ones.
    void* old[] = {m_portFont, m_wordFont, m_detailFont};
    m_portFont = m_wordFont = m_detailFont = nullptr;
    m_dpi = wanted;
    MakeFonts();
    for (void* font : old) {
      if (font != nullptr) DeleteObject(static_cast<HFONT>(font));
    }
  }
  MakeFonts();
  Arrange();
}

void Win32StationTiles::MakeFonts() {
  // The port font stands for all three: they are made together and set to null together. Any code
  // that drops one has to drop the others as well.
  if (m_portFont == nullptr) {
    // Read from a metre away: larger than a desktop's 9 points.
    m_portFont = MakeFont(m_dpi, 14, false);
    m_wordFont = MakeFont(m_dpi, 26, true);
    m_detailFont = MakeFont(m_dpi, 13, false);
  }
  for (Tile& tile : m_tiles) {
    for (int p = 0; p < kParts; ++p) {
      HFONT font = static_cast<HFONT>(p == TILE_WORD   ? m_wordFont
                                      : p == TILE_PORT ? m_portFont
                                                       : m_detailFont);
      SendMessageW(static_cast<HWND>(tile.parts[p]), WM_SETFONT, reinterpret_cast<WPARAM>(font),
                   FALSE);
    }
  }
}

// Lays everything out from the client size, the fonts and m_scroll. It does nothing until
// WM_CREATE has set m_window.
void Win32StationTiles::Arrange() {
  HWND area = static_cast<HWND>(m_window);
  if (area == nullptr) return;
  RECT client{};
  GetClientRect(area, &client);
  const int scale = static_cast<int>(m_dpi);
  const int pad = MulDiv(10, scale, 96);
  const int gap = MulDiv(4, scale, 96);
  int letter = 0;
  const int portHeight = HeightOf(area, static_cast<HFONT>(m_portFont), &letter);
  const int wordHeight = HeightOf(area, static_cast<HFONT>(m_wordFont));
  const int detailHeight = HeightOf(area, static_cast<HFONT>(m_detailFont));
  const int barHeight = portHeight * 3 / 4;
  const int count = static_cast<int>(m_tiles.size());
  const int width = std::max<int>(1, client.right);
  // With an "M" 16 pixels wide a tile needs 22 * 16 = 352, so a width of 1200 holds 3 columns. Two
  // tiles get only 2 columns, 600 wide each. The inner max keeps the result at 1 or more with no
  // tiles, which the divisions by m_columns rely on.
  m_columns = std::clamp(width / std::max(1, letter * kTileLetters), 1, std::max(1, count));
  m_tileWidth = width / m_columns;
  // The detail takes three lines: the time and a failure's reason, then "Pull it out."
  m_tileHeight = 2 * pad + portHeight + wordHeight + barHeight + 4 * detailHeight + 4 * gap;
  // Rounds up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows, and no tiles make none.
  const int rows = (count + m_columns - 1) / m_columns;
  m_contentHeight = rows * m_tileHeight;

  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  scroll.nMin = 0;
  // The range is inclusive, hence the - 1. Content of 900 in a client height of 600 gives a range
  // of 0 to 899 and a page of 600, so the thumb stops at 300, the same limit as the clamp of
  // m_scroll.
  scroll.nMax = std::max(0, m_contentHeight - 1);
  scroll.nPage = static_cast<UINT>(std::max<LONG>(1, client.bottom));
  m_scroll =
      std::clamp(m_scroll, 0, std::max(0, m_contentHeight - static_cast<int>(client.bottom)));
  scroll.nPos = m_scroll;
  // Showing or hiding the bar changes the client width and can bring a WM_SIZE, and so another
  // Arrange, within this call. The loop below reads columns and tile size from the members, so it
  // follows that newer layout.
  SetScrollInfo(area, SB_VERT, &scroll, TRUE);

  for (int i = 0; i < count; ++i) {
    const Tile& tile = m_tiles[static_cast<size_t>(i)];
    const int left = (i % m_columns) * m_tileWidth + pad;
    int top = (i / m_columns) * m_tileHeight - m_scroll + pad;
    const int inner = m_tileWidth - 2 * pad;
    const auto place = [&](int part, int x, int y, int w, int h) {
      MoveWindow(static_cast<HWND>(tile.parts[part]), x, y, std::max(0, w), std::max(0, h), TRUE);
    };
    place(TILE_PORT, left, top, inner, portHeight);
    top += portHeight + gap;
    place(TILE_ICON, left, top, wordHeight, wordHeight);
    place(TILE_WORD, left + wordHeight + gap, top, inner - wordHeight - gap, wordHeight);
    top += wordHeight + gap;
    place(TILE_BAR_NAME, left, top, 0, 0);  // only screen readers see it
    place(TILE_BAR, left, top, inner, barHeight);
    top += barHeight + gap;
    place(TILE_DETAIL, left, top, inner, 3 * detailHeight);
    top += 3 * detailHeight + gap;
    place(TILE_VERSIONS, left, top, inner, detailHeight);
  }
  InvalidateRect(area, nullptr, TRUE);
}

// Limits the target to the content, so callers may pass any sum, even a negative one. An unchanged
// position returns early and spares moving all the controls.
void Win32StationTiles::Scroll(int to) {
  RECT client{};
  GetClientRect(static_cast<HWND>(m_window), &client);
  const int most = std::max(0, m_contentHeight - static_cast<int>(client.bottom));
  const int next = std::clamp(to, 0, most);
  if (next == m_scroll) return;
  m_scroll = next;
  Arrange();
}

// Draws only the outlines: the null brush leaves the inside of each tile as it is. The inset on
// every side keeps neighbouring frames apart.
void Win32StationTiles::PaintFrames(void* handle) {
  HDC dc = static_cast<HDC>(handle);
  const int thick = MulDiv(3, static_cast<int>(m_dpi), 96);
  const int round = MulDiv(10, static_cast<int>(m_dpi), 96);
  const int inset = MulDiv(3, static_cast<int>(m_dpi), 96);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  for (size_t i = 0; i < m_tiles.size(); ++i) {
    const int column = static_cast<int>(i) % m_columns;
    const int row = static_cast<int>(i) / m_columns;
    HPEN pen = CreatePen(PS_INSIDEFRAME, thick, ColourOf(m_tiles[i].shown.look));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RoundRect(dc, column * m_tileWidth + inset, row * m_tileHeight - m_scroll + inset,
              (column + 1) * m_tileWidth - inset, (row + 1) * m_tileHeight - m_scroll - inset,
              round, round);
    // The pen has to be out of the DC before it is deleted; a selected one must not be.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  SelectObject(dc, oldBrush);
}

// The icon beside the word: a tick, a cross, a turning arrow, a pause, a
// stop square, an empty ring; drawn, so that it scales with the DPI.
void Win32StationTiles::DrawIcon(const void* handle) {
  const auto* item = static_cast<const DRAWITEMSTRUCT*>(handle);
  // Turns the control's identifier back into a tile: 2017 gives 17 / 8 = 2, the third tile.
  const int index = (static_cast<int>(item->CtlID) - IDC_TILE_FIRST) / IDC_TILE_PARTS;
  if (index < 0 || index >= static_cast<int>(m_tiles.size())) return;
  const TileLook look = m_tiles[static_cast<size_t>(index)].shown.look;
  HDC dc = item->hDC;
  const RECT r = item->rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  const int size = std::min(r.right - r.left, r.bottom - r.top);
  // Strokes and margins are counted in eighths of the icon, at least one pixel, so the shapes keep
  // their proportions at each DPI.
  const int unit = std::max(1, size / 8);
  const COLORREF colour = ColourOf(look);
  HPEN pen = CreatePen(PS_SOLID, unit, colour);
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Shapes are hollow unless a case selects the solid brush. oldBrush keeps the DC's own one, so
  // the end restores it whichever case ran.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  const int x = r.left;
  const int y = r.top;
  switch (look) {
    case TileLook::Good: {
      // With a size of 40 the unit is 5 and the tick runs from (10, 20) down to (16, 30) and up to
      // (30, 10).
      const POINT tick[3] = {{x + unit * 2, y + size / 2},
                             {x + size * 2 / 5, y + size - unit * 2},
                             {x + size - unit * 2, y + unit * 2}};
      Polyline(dc, tick, 3);
      break;
    }
    case TileLook::Bad:
      MoveToEx(dc, x + unit * 2, y + unit * 2, nullptr);
      LineTo(dc, x + size - unit * 2, y + size - unit * 2);
      MoveToEx(dc, x + size - unit * 2, y + unit * 2, nullptr);
      LineTo(dc, x + unit * 2, y + size - unit * 2);
      break;
    case TileLook::Updating: {
      // Three quarters of a turn, from the top round to the right.
      Arc(dc, x + unit, y + unit, x + size - unit, y + size - unit, x + size / 2, y, x + size,
          y + size / 2);
      SelectObject(dc, brush);
      const POINT head[3] = {{x + size / 2 - unit, y},
                             {x + size / 2 + unit * 2, y + unit * 2},
                             {x + size / 2 - unit, y + unit * 4}};
      Polygon(dc, head, 3);
      break;
    }
    case TileLook::Waiting: {
      SelectObject(dc, brush);
      // Two upright bars, each a unit and a half wide. With a size of 40 they span 10 to 17 and 23
      // to 30.
      Rectangle(dc, x + unit * 2, y + unit * 2, x + unit * 3 + unit / 2, y + size - unit * 2);
      Rectangle(dc, x + size - unit * 3 - unit / 2, y + unit * 2, x + size - unit * 2,
                y + size - unit * 2);
      break;
    }
    case TileLook::Stopped:
      SelectObject(dc, brush);
      Rectangle(dc, x + unit * 2, y + unit * 2, x + size - unit * 2, y + size - unit * 2);
      break;
    case TileLook::Empty:
      Ellipse(dc, x + unit * 2, y + unit * 2, x + size - unit * 2, y + size - unit * 2);
      break;
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// Takes the area's messages from AreaProcedure. The child controls send theirs here too, as their
// parent: WM_DRAWITEM for the icons and WM_CTLCOLORSTATIC for the texts.
intptr_t Win32StationTiles::Handle(void* handle, unsigned message, uintptr_t wParam,
                                   intptr_t lParam) {
  HWND window = static_cast<HWND>(handle);
  switch (message) {
    case WM_CREATE:
      m_window = window;
      // The fonts must exist before the first WM_SIZE, since Arrange measures with them.
      MakeFonts();
      return 0;
    case WM_DESTROY:
      for (void* font : {m_portFont, m_wordFont, m_detailFont})
        DeleteObject(static_cast<HFONT>(font));
      m_portFont = m_wordFont = m_detailFont = nullptr;
      return 0;
    case WM_SIZE:
      Arrange();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintFrames(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DRAWITEM:
      DrawIcon(reinterpret_cast<const void*>(lParam));
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) - IDC_TILE_FIRST;
      const size_t index = static_cast<size_t>(id / IDC_TILE_PARTS);
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      // Only the word takes the tile's colour. id is checked first because a control with an
      // identifier below IDC_TILE_FIRST makes it negative, and index would then be a huge number.
      if (id >= 0 && id % IDC_TILE_PARTS == TILE_WORD && index < m_tiles.size()) {
        SetTextColor(dc, ColourOf(m_tiles[index].shown.look));
      } else {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      }
      // A system brush, which belongs to Windows and must not be deleted. It matches the
      // background colour set above, so text and control blend into the area.
      return reinterpret_cast<intptr_t>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_VSCROLL: {
      RECT client{};
      GetClientRect(window, &client);
      const int line = std::max(1, m_tileHeight / 4);
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          Scroll(m_scroll - line);
          break;
        case SB_LINEDOWN:
          Scroll(m_scroll + line);
          break;
        case SB_PAGEUP:
          Scroll(m_scroll - client.bottom);
          break;
        case SB_PAGEDOWN:
          Scroll(m_scroll + client.bottom);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          Scroll(HIWORD(wParam));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Turning the wheel away from the user gives a positive delta and moves up. One notch is
      // 120, a third of a tile: 80 pixels for a height of 240. Multiplying before dividing keeps
      // the part notches of fine wheels, so a delta of 30 still moves 20.
      Scroll(m_scroll -
             GET_WHEEL_DELTA_WPARAM(wParam) * std::max(1, m_tileHeight / 3) / WHEEL_DELTA);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
