/*
 * Drives another process's dialog from outside and reads back what it shows: its windows,
 * controls, message boxes, pixels and accessibility data. Windows are found by process, dialog
 * class and owner, and the handles found are then passed to the helpers that read or answer them.
 * Waiting goes through WaitFor, which keeps this thread's messages moving so that event callbacks
 * can run meanwhile. Failed checks are counted in a global and printed, and the run goes on. Live
 * region texts collect in another global, filtered by the window set in g_liveRegion.
 */
#include "window_driving.h"

#include <oleacc.h>

#include <cstdio>

#include "platform/windows/utf16.h"

int g_failures = 0;

// Does not stop the caller, so code after a failed check must still cope with the state it found.
void Check(bool condition, const std::string& what) {
  if (condition) return;
  ++g_failures;
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
}

// Waits with this thread's messages pumped: the accessibility events the
// driver listens to arrive as messages.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  // The condition is tested before the deadline, so it gets one try even with a time-out of 0.
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    // Wakes at least every 50 ms without any message, because a change in the other process need
    // not send one here.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

std::string TextOf(HWND window) {
  wchar_t text[2048];
  const int length = GetWindowTextW(window, text, 2048);
  // An empty title and a failed call both give 0, and so both give an empty string. Text beyond
  // 2047 characters is cut off.
  return Narrow(text, length > 0 ? static_cast<size_t>(length) : 0);
}

bool IsDialogClass(HWND window) {
  wchar_t name[16];
  return GetClassNameW(window, name, 16) > 0 && std::wstring(name) == L"#32770";
}

namespace {

struct Search {
  DWORD process;
  HWND owner;  // null: the dialog itself; else a box owned by it
  HWND found;
};

// Returning TRUE goes on to the next top-level window and FALSE ends the enumeration, so the first
// match is kept.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window) || !IsDialogClass(window)) return TRUE;
  // An unowned window reports a null owner. A search with a null owner therefore skips message
  // boxes, which have the same class but belong to the dialog.
  if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// An EnumWindows callback that prints the windows of one process, hidden ones too. The parameter
// is the process id itself, not a pointer as in MatchWindow.
BOOL CALLBACK ListWindow(HWND window, LPARAM parameter) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != static_cast<DWORD>(parameter)) return TRUE;
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  std::printf("  window: class %s, title \"%s\", %s\n", Narrow(name, wcslen(name)).c_str(),
              TextOf(window).c_str(), IsWindowVisible(window) ? "visible" : "hidden");
  return TRUE;
}

// Gives null when nothing matches, which lets callers poll it through WaitFor.
HWND FindDialog(DWORD process, HWND owner) {
  Search search{process, owner, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The success label's identifier is -1, which a template may store in 16
// or 32 bits.
HWND Control(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    // With the low 16 bits compared, -1 becomes 0xFFFF and matches a stored 0xFFFF as well as
    // 0xFFFFFFFF.
    if ((GetDlgCtrlID(child) & 0xFFFF) == (id & 0xFFFF)) return child;
  }
  return nullptr;
}

// The window as the screen shows it, as a 24-bit BMP file.
bool SaveWindow(HWND window, const std::string& path) {
  // The pixels are copied from the screen and not from the window, so it is repainted first and
  // given a moment to appear. Anything lying over it would be in the picture too.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(50);
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height means rows run from the bottom up, the usual order in a BMP file.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes: a width of 101 needs 303 bytes and gets (303
  // + 3) & ~3 = 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // The pixels follow both headers directly, at 14 + 40 = 54 bytes.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* file = _wfopen(Widen(path).c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(&header, sizeof header, 1, file) == 1 &&
                       std::fwrite(&info, sizeof info, 1, file) == 1 &&
                       std::fwrite(pixels.data(), pixels.size(), 1, file) == 1;
  std::fclose(file);
  std::printf("saved %s\n", path.c_str());
  return written;
}

namespace {

// Takes ownership of the string and frees it, so the caller must not use it afterwards. Null gives
// an empty string.
std::string FromBstr(BSTR text) {
  std::string out = text != nullptr ? Narrow(text, SysStringLen(text)) : std::string();
  SysFreeString(text);
  return out;
}

}  // namespace

Accessible ReadAccessible(HWND window) {
  Accessible out;
  IAccessible* object = nullptr;
  const HRESULT got = AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible,
                                                 reinterpret_cast<void**>(&object));
  if (FAILED(got) || object == nullptr) {
    std::printf("note: AccessibleObjectFromWindow failed (0x%08lx)\n",
                static_cast<unsigned long>(got));
    return out;
  }
  out.found = true;
  VARIANT self;
  VariantInit(&self);
  // CHILDID_SELF asks about the object itself and not one of its children.
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR text = nullptr;
  // Compared with S_OK because S_FALSE, which also counts as success, means there is no name.
  if (object->get_accName(self, &text) == S_OK) out.name = FromBstr(text);
  VARIANT role;
  VariantInit(&role);
  // A role may also come as a string, in which case out.role keeps its default.
  if (object->get_accRole(self, &role) == S_OK && role.vt == VT_I4) out.role = role.lVal;
  // FromBstr has freed the name, so the old pointer must not be left for the next call.
  text = nullptr;
  if (object->get_accValue(self, &text) == S_OK) out.value = FromBstr(text);
  object->Release();
  return out;
}

std::vector<std::string> g_announced;
HWND g_liveRegion = nullptr;

// Reads the text when the event is delivered, so of two quick changes the later text may be
// recorded twice.
void CALLBACK OnLiveRegionChanged(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
  if (window == g_liveRegion) g_announced.push_back(TextOf(window));
}

// GetFocus would only see the calling thread's own focus. This asks about the given thread, and
// null means no focus or a failed call.
HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Waits for a box owned by the dialog, notes its text, presses the given button and waits for it
// to close. If no box comes in time the result is empty and *asked is left unchanged.
std::string AnswerBox(DWORD process, HWND dialog, const std::string& caption, int answer,
                      DWORD timeoutMs, bool* asked) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindDialog(process, dialog)) != nullptr; }, timeoutMs))
    return {};
  const std::string text = TextOf(Control(box, 0xFFFF));
  if (asked != nullptr) *asked = GetDlgItem(box, IDCANCEL) != nullptr;
  std::printf("box: \"%s\" (caption \"%s\") -> %s\n", text.c_str(), TextOf(box).c_str(),
              answer == IDOK ? "OK" : "Cancel");
  std::fflush(stdout);
  Check(TextOf(box) == caption, "the box's caption is the program's title");
  // Posted and not sent, so the driver does not block while the other process handles the click.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, timeoutMs);
  return text;
}
