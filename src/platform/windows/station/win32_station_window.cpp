#include "platform/windows/station/win32_station_window.h"

#include <algorithm>

#include "platform/front_end_backend.h"
#include "platform/windows/screen_reader.h"
#include "platform/windows/station/win32_station_tiles.h"
#include "platform/windows/utf16.h"
#include "station/station_window_texts.h"

#include <windows.h>

#include <commdlg.h>

#include "platform/windows/station/station_resource_ids.h"

namespace {

constexpr UINT kPending = WM_APP + 10;
constexpr UINT kCall = WM_APP + 11;
constexpr UINT kBegin = WM_APP + 13;
constexpr UINT_PTR kFlushTimer = 1;
// Four times a second is as often as anyone reads a bar from a metre away.
constexpr UINT kFlushMs = 250;

std::string Text(StationText text, const std::vector<std::string>& values = {}) {
  return FillIn(StationWindowText(text), values);
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* self = reinterpret_cast<Win32StationWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->Handle(window, message, wParam, lParam);
}

// Per-monitor DPI where the system has it (Windows 10 1607 on, Wine).
unsigned DpiOf(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get != nullptr) {
    const UINT dpi = get(window);
    if (dpi != 0) return dpi;
  }
  HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

HFONT MakeFont(unsigned dpi, int points, bool bold) {
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0,
                     bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                     L"Microsoft YaHei UI");
}

SIZE TextSize(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

HICON LoadAppIcon(int metricX, int metricY) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_STATION_ICON), IMAGE_ICON,
                 GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

}  // namespace

Win32StationWindow::Win32StationWindow(StationOptions options, std::string cli)
    : m_options(options), m_front(std::move(options), std::move(cli), *this) {}

// The front's session ends the updates under way: nothing may outlive the window.
Win32StationWindow::~Win32StationWindow() {
  if (m_window != nullptr) DestroyWindow(static_cast<HWND>(m_window));
  for (void* font : {m_font, m_boldFont}) {
    if (font != nullptr) DeleteObject(static_cast<HFONT>(font));
  }
  for (void* icon : {m_bigIcon, m_smallIcon}) {
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
}

bool Win32StationWindow::Create() {
  if (!Win32StationTiles::Register()) return false;
  HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_STATION),
                                   nullptr, DialogProcedure, reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return false;
  ShowWindow(window, SW_SHOWNORMAL);
  if (!m_options.exitAfterFirstPaint) PostMessageW(window, kBegin, 0, 0);
  return true;
}

int Win32StationWindow::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Shift+Tab, Enter and Space among the buttons.
    if (m_window != nullptr && IsDialogMessageW(static_cast<HWND>(m_window), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void Win32StationWindow::Post(std::function<void()> call) {
  auto* owned = new std::function<void()>(std::move(call));
  if (m_window == nullptr ||
      !PostMessageW(static_cast<HWND>(m_window), kCall, 0, reinterpret_cast<LPARAM>(owned))) {
    delete owned;
  }
}

intptr_t Win32StationWindow::Handle(void* handle, unsigned message, uintptr_t wParam,
                                    intptr_t lParam) {
  HWND window = static_cast<HWND>(handle);
  switch (message) {
    case WM_INITDIALOG:
      OnInit(window);
      return FALSE;  // the focus is set there
    case kBegin:
      // Once shown: the image (given or chosen), its versions confirmed,
      // then the station; a given image that is broken was said already.
      if (m_options.image.empty() || m_front.HasImage()) m_front.Start();
      return TRUE;
    case kPending:
      if (!m_flushDue) {
        m_flushDue = true;
        SetTimer(window, kFlushTimer, kFlushMs, nullptr);
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == kFlushTimer) {
        KillTimer(window, kFlushTimer);
        m_flushDue = false;
        m_front.Flush();
        SayWhatChanged();
      }
      return TRUE;
    case kCall: {
      std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
      (*call)();
      SayWhatChanged();  // the last flush, when the station ended
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case IDC_CHOOSE:
            m_focusAfterBox = IDC_START;
            m_front.ChooseImage();
            return TRUE;
          case IDC_START:
            m_focusAfterBox = IDC_START;
            m_front.Start();
            return TRUE;
          case IDC_STOP:
            m_focusAfterBox = IDC_STOP;
            m_front.Stop();
            return TRUE;
          case IDCANCEL:  // Esc and the system menu's Close
            m_focusAfterBox = IDC_STOP;
            if (m_front.CloseRequested()) DestroyWindow(window);
            return TRUE;
          default:
            break;
        }
      }
      return FALSE;
    case WM_CLOSE:
      m_focusAfterBox = IDC_STOP;
      if (m_front.CloseRequested()) DestroyWindow(window);
      return TRUE;
    case WM_ENDSESSION:
      // The session ends (log off, shut down): the system ends this
      // process soon after this returns. As Stop pressed twice, without a
      // question nobody is left to answer; it returns once the updates
      // under way have ended and are recorded, and the window is gone.
      if (wParam != 0) {
        m_front.EndNow();
        MSG pending;
        while (m_window != nullptr && GetMessageW(&pending, nullptr, 0, 0) > 0) {
          TranslateMessage(&pending);
          DispatchMessageW(&pending);
        }
      }
      return TRUE;
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {MulDiv(560, static_cast<int>(m_dpi), 96),
                                MulDiv(420, static_cast<int>(m_dpi), 96)};
      return TRUE;
    }
    case WM_DPICHANGED: {
      m_dpi = LOWORD(wParam);
      MakeFonts();
      if (m_tiles != nullptr) m_tiles->SetDpi(m_dpi);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return TRUE;
    }
    case WM_MOUSEWHEEL:
      // The wheel goes to the focus, a button; the tiles are what scrolls.
      SendMessageW(GetDlgItem(window, IDC_TILES), message, wParam, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool message = GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_MESSAGE;
      SetTextColor(dc, message && m_problem ? RGB(0xb3, 0x26, 0x1e) : GetSysColor(COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<intptr_t>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_PAINT:
      if (!m_painted) {
        m_painted = true;
        // For the start-up measurement: the first paint, then nothing more.
        if (m_options.exitAfterFirstPaint) PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return FALSE;
    case WM_DESTROY:
      KillTimer(window, kFlushTimer);
      m_window = nullptr;
      PostQuitMessage(0);
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32StationWindow::OnInit(void* handle) {
  HWND window = static_cast<HWND>(handle);
  m_window = window;
  m_tiles = Win32StationTiles::Of(GetDlgItem(window, IDC_TILES));
  m_bigIcon = LoadAppIcon(SM_CXICON, SM_CYICON);
  m_smallIcon = LoadAppIcon(SM_CXSMICON, SM_CYSMICON);
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
  SetWindowTextW(window, Widen(Text(StationText::Title)).c_str());
  SetText(IDC_CHOOSE, Text(StationText::ChooseImage));
  SetText(IDC_START, Text(StationText::Start));
  SetText(IDC_STOP, Text(StationText::Stop));
  SetText(IDC_MESSAGE_NAME, Text(StationText::MessageName));
  SetText(IDC_TILES_NAME, Text(StationText::TilesName));
  MakeLiveRegion(GetDlgItem(window, IDC_STATION_ANNOUNCE));
  m_dpi = DpiOf(window);
  if (m_tiles != nullptr) m_tiles->SetDpi(m_dpi);
  MakeFonts();
  // Large enough for a bench of 16 at a desktop's size; never beyond the screen.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width =
      std::min<int>(MulDiv(1000, static_cast<int>(m_dpi), 96), work.right - work.left);
  const int height =
      std::min<int>(MulDiv(700, static_cast<int>(m_dpi), 96), work.bottom - work.top);
  SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER);
  m_front.ShowIdle();
  if (!m_options.image.empty()) m_front.OpenImage(m_options.image);  // a broken one is said
  Layout();
  Focus(IDC_START);
}

void Win32StationWindow::SetText(int id, const std::string& text) {
  SetDlgItemTextW(static_cast<HWND>(m_window), id, Widen(text).c_str());
}

void Win32StationWindow::MakeFonts() {
  for (void* font : {m_font, m_boldFont}) {
    if (font != nullptr) DeleteObject(static_cast<HFONT>(font));
  }
  // Read from a metre away: everything larger than a desktop's 9 points.
  m_font = MakeFont(m_dpi, 13, false);
  m_boldFont = MakeFont(m_dpi, 13, true);
  HWND window = static_cast<HWND>(m_window);
  for (int id : {IDC_IMAGE, IDC_TOTALS, IDC_RATE, IDC_RECORD, IDC_CHOOSE, IDC_START, IDC_STOP,
                 IDC_MESSAGE}) {
    SendMessageW(GetDlgItem(window, id), WM_SETFONT,
                 reinterpret_cast<WPARAM>(id == IDC_IMAGE ? m_boldFont : m_font), TRUE);
  }
}

void Win32StationWindow::Layout() {
  HWND window = static_cast<HWND>(m_window);
  if (window == nullptr || m_font == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  const int scale = static_cast<int>(m_dpi);
  const int pad = MulDiv(10, scale, 96);
  const HFONT font = static_cast<HFONT>(m_font);
  const int line = TextSize(window, font, L"M").cy;
  const int buttonHeight = line * 2;

  // The buttons at the top right, each as wide as its longest text.
  int right = client.right - pad;
  for (int id : {IDC_STOP, IDC_START, IDC_CHOOSE}) {
    std::wstring longest = Widen(id == IDC_STOP    ? Text(StationText::EndUpdates)
                                 : id == IDC_START ? Text(StationText::Start)
                                                   : Text(StationText::ChooseImage));
    if (id == IDC_STOP) {
      const std::wstring stop = Widen(Text(StationText::Stop));
      if (stop.size() > longest.size()) longest = stop;
    }
    const int width = TextSize(window, font, longest).cx + 3 * pad;
    right -= width;
    MoveWindow(GetDlgItem(window, id), right, pad, width, buttonHeight, TRUE);
    right -= pad;
  }
  const std::vector<int> shape = FactsShape();
  m_factsShape = shape;
  const bool beside = shape[0] == 0;
  const int factsWidth = beside ? std::max(0, right - 2 * pad) : FullWidth();
  int top = beside ? pad : pad + buttonHeight + pad / 2;
  size_t index = 1;
  for (int id : {IDC_IMAGE, IDC_TOTALS, IDC_RATE, IDC_RECORD}) {
    const int height = id == IDC_RECORD ? line : shape[index++];
    MoveWindow(GetDlgItem(window, id), pad, top, factsWidth, height, TRUE);
    top += height + pad / 3;
  }
  top += pad / 2;
  MoveWindow(GetDlgItem(window, IDC_MESSAGE), pad, top, client.right - 2 * pad, line * 2, TRUE);
  top += line * 2 + pad / 2;
  MoveWindow(GetDlgItem(window, IDC_TILES), pad, top, client.right - 2 * pad,
             std::max(0, static_cast<int>(client.bottom) - top - pad), TRUE);
}

int Win32StationWindow::FullWidth() const {
  RECT client{};
  GetClientRect(static_cast<HWND>(m_window), &client);
  return std::max(0, static_cast<int>(client.right) - 2 * MulDiv(10, static_cast<int>(m_dpi), 96));
}

int Win32StationWindow::FactsBesideButtons() const {
  HWND window = static_cast<HWND>(m_window);
  RECT first{};
  GetWindowRect(GetDlgItem(window, IDC_CHOOSE), &first);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&first), 2);
  const int pad = MulDiv(10, static_cast<int>(m_dpi), 96);
  return std::max(0, static_cast<int>(first.left) - 3 * pad);
}

// Where the facts go and how tall each is: beside the buttons, one line
// each, while every one fits there ({0, lines...}); else below them across
// the window, broken into as many lines as each needs ({1, heights...}),
// so that no figure of the totals is ever cut.
std::vector<int> Win32StationWindow::FactsShape() const {
  HWND window = static_cast<HWND>(m_window);
  const HFONT font = static_cast<HFONT>(m_font);
  const int line = TextSize(window, font, L"M").cy;
  const int beside = FactsBesideButtons();
  const int full = FullWidth();
  std::vector<int> heights;
  bool fits = true;
  HDC dc = GetDC(window);
  for (int id : {IDC_IMAGE, IDC_TOTALS, IDC_RATE}) {
    HWND control = GetDlgItem(window, id);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    HGDIOBJ old = SelectObject(dc, static_cast<HFONT>(id == IDC_IMAGE ? m_boldFont : m_font));
    SIZE one{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &one);
    fits = fits && one.cx <= beside;
    RECT needed{0, 0, full, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    heights.push_back(std::max(line, static_cast<int>(needed.bottom)));
  }
  ReleaseDC(window, dc);
  std::vector<int> shape{fits ? 0 : 1};
  for (int height : heights) shape.push_back(fits ? line : height);
  return shape;
}

void Win32StationWindow::LayOutFactsAgainIfNeeded() {
  if (m_window != nullptr && m_font != nullptr && FactsShape() != m_factsShape) Layout();
}

void Win32StationWindow::Say(const std::string& text, bool problem) {
  m_problem = problem;
  SetText(IDC_MESSAGE, text);
  InvalidateRect(GetDlgItem(static_cast<HWND>(m_window), IDC_MESSAGE), nullptr, TRUE);
  // A problem is said to a screen reader too; the rest is read on request.
  if (problem) Announce(text);
}

void Win32StationWindow::SayWhatChanged() {
  if (m_spoken.empty()) return;
  Announce(m_spoken);
  m_spoken.clear();
}

void Win32StationWindow::Announce(const std::string& text) {
  AnnounceToScreenReader(GetDlgItem(static_cast<HWND>(m_window), IDC_STATION_ANNOUNCE),
                         Widen(text));
}

bool Win32StationWindow::Ask(const std::string& text, bool confirm) {
  const UINT type = MB_OKCANCEL | MB_ICONQUESTION | (confirm ? MB_DEFBUTTON1 : MB_DEFBUTTON2);
  const int answer = MessageBoxW(static_cast<HWND>(m_window), Widen(text).c_str(),
                                 Widen(Text(StationText::Title)).c_str(), type);
  Focus(m_focusAfterBox);
  return answer == IDOK;
}

void Win32StationWindow::Focus(int id) {
  HWND window = static_cast<HWND>(m_window);
  HWND control = GetDlgItem(window, id);
  if (control == nullptr || !IsWindowEnabled(control)) {
    // The first button that takes the keyboard.
    for (int other : {IDC_START, IDC_STOP, IDC_CHOOSE}) {
      control = GetDlgItem(window, other);
      if (IsWindowEnabled(control)) break;
    }
  }
  SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

std::optional<std::string> Win32StationWindow::ChooseImageFile() {
  std::wstring filter = Widen(Text(StationText::FileFilter));
  filter.push_back(L'\0');
  filter += L"*.dat";
  filter.append(2, L'\0');
  const std::wstring title = Widen(Text(StationText::ChooseImageName));
  wchar_t folder[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, folder);
  std::wstring path(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = static_cast<HWND>(m_window);
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = folder;
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = L"dat";
  dialog.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  const bool chosen = GetOpenFileNameW(&dialog) != 0;
  Focus(IDC_START);
  if (!chosen) return std::nullopt;
  return Narrow(path.c_str(), wcslen(path.c_str()));
}

void Win32StationWindow::ShowImage(const std::string& text) {
  SetText(IDC_IMAGE, text);
  LayOutFactsAgainIfNeeded();
}

void Win32StationWindow::ShowRecords(const std::string& text) {
  SetText(IDC_RECORD, text);
}

void Win32StationWindow::ClearTiles() {
  if (m_tiles != nullptr) m_tiles->Clear();
}

void Win32StationWindow::ShowPort(const StationPort& port) {
  if (m_tiles == nullptr) return;
  const std::string said = m_tiles->Show(port);
  if (said.empty()) return;
  // What changed together is said together, each phase and result once.
  m_spoken += m_spoken.empty() ? said : "; " + said;
}

int Win32StationWindow::UpdatesRunning() const {
  return m_tiles != nullptr ? m_tiles->UpdatesRunning() : 0;
}

bool Win32StationWindow::CanRun(const std::string& program) const {
  const DWORD attributes = GetFileAttributesW(Widen(program).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<HidBackend> Win32StationWindow::MakeUsbBackend() {
  return MakeFrontEndBackend(std::nullopt);
}

void Win32StationWindow::FlushSoon() {
  // From the station's thread; the window's thread starts the timer.
  HWND window = static_cast<HWND>(m_window);
  if (window != nullptr) PostMessageW(window, kPending, 0, 0);
}

void Win32StationWindow::CloseNow() {
  DestroyWindow(static_cast<HWND>(m_window));
}

void Win32StationWindow::ShowTotals(const StationTotals& totals) {
  SetText(IDC_TOTALS, StationTotalsText(totals));
  SetText(IDC_RATE, StationRateText(totals));
  LayOutFactsAgainIfNeeded();
}

void Win32StationWindow::ShowButtons(const StationButtons& buttons) {
  HWND window = static_cast<HWND>(m_window);
  HWND focus = GetFocus();
  EnableWindow(GetDlgItem(window, IDC_CHOOSE), buttons.choose ? TRUE : FALSE);
  EnableWindow(GetDlgItem(window, IDC_START), buttons.start ? TRUE : FALSE);
  EnableWindow(GetDlgItem(window, IDC_STOP), buttons.stop ? TRUE : FALSE);
  const std::wstring stop = Widen(buttons.stopText);
  wchar_t shown[64] = L"";
  GetDlgItemTextW(window, IDC_STOP, shown, 64);
  if (stop != shown) SetDlgItemTextW(window, IDC_STOP, stop.c_str());
  // A button disabled under the focus leaves the keyboard nowhere.
  if (focus == nullptr || !IsWindowEnabled(focus) || focus == window) {
    Focus(buttons.start ? IDC_START : IDC_STOP);
  }
}
