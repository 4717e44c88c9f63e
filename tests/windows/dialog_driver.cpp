// Drives korvex-update.exe through its window, as a user would, and checks
// what the window shows: starts the program, finds its dialog, presses the
// button, answers the message boxes, reads the controls. Exit status 0
// when every check held; each failure is printed.
//
//   korvex-dialog-driver SCENARIO PROGRAM [--image PATH] [--chinese]
//     idle    no controller: plain title, button disabled, instructions
//     update  --simulate: a whole update ends in success
//     cancel  --simulate: the confirmation is declined, nothing is written
//     close   --simulate: closed mid-update, the stop question is
//             answered OK, the program ends by itself
//     device  a real (emulated hidraw) controller: the title carries its
//             version; once the driver has written the file --ready PATH
//             the test pulls it out: button disabled, title plain again
//     shoot   --simulate: an update as in "update", saving the window at
//             PREFIX-idle.bmp, -updating.bmp and -done.bmp (--shots PREFIX)
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "platform/windows/utf16.h"

namespace {

constexpr DWORD kPatienceMs = 20000;

int g_failures = 0;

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
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

std::string TextOf(HWND window) {
  wchar_t text[2048];
  const int length = GetWindowTextW(window, text, 2048);
  return Narrow(text, length > 0 ? static_cast<size_t>(length) : 0);
}

bool IsDialogClass(HWND window) {
  wchar_t name[16];
  return GetClassNameW(window, name, 16) > 0 && std::wstring(name) == L"#32770";
}

struct Search {
  DWORD process;
  HWND owner;  // null: the dialog itself; else a box owned by it
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window) || !IsDialogClass(window)) return TRUE;
  if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  search->found = window;
  return FALSE;
}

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
    if ((GetDlgCtrlID(child) & 0xFFFF) == (id & 0xFFFF)) return child;
  }
  return nullptr;
}

// The window as the screen shows it, as a 24-bit BMP file.
bool SaveWindow(HWND window, const std::string& path) {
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
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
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

// A control as a screen reader reads it through MSAA.
struct Accessible {
  bool found = false;
  std::string name;
  long role = 0;
  std::string value;
};

std::string FromBstr(BSTR text) {
  std::string out = text != nullptr ? Narrow(text, SysStringLen(text)) : std::string();
  SysFreeString(text);
  return out;
}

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
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR text = nullptr;
  if (object->get_accName(self, &text) == S_OK) out.name = FromBstr(text);
  VARIANT role;
  VariantInit(&role);
  if (object->get_accRole(self, &role) == S_OK && role.vt == VT_I4) out.role = role.lVal;
  text = nullptr;
  if (object->get_accValue(self, &text) == S_OK) out.value = FromBstr(text);
  object->Release();
  return out;
}

// The texts of the live region each time it says it changed.
std::vector<std::string> g_announced;
HWND g_liveRegion = nullptr;

void CALLBACK OnLiveRegionChanged(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
  if (window == g_liveRegion) g_announced.push_back(TextOf(window));
}

HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

struct Program {
  PROCESS_INFORMATION info{};

  bool Start(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info) != 0;
  }
  // The exit status, or -1 when it did not end in time.
  long WaitForEnd(DWORD timeoutMs) {
    if (WaitForSingleObject(info.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<long>(code);
  }
  ~Program() {
    if (info.hProcess == nullptr) return;
    if (WaitForSingleObject(info.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
};

// Answers the next box the dialog owns; returns its text, or "" when
// none came in time. *asked tells a question (OK and Cancel) from a notice.
std::string AnswerBox(DWORD process, HWND dialog, int answer, DWORD timeoutMs,
                      bool* asked = nullptr) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindDialog(process, dialog)) != nullptr; }, timeoutMs))
    return {};
  const std::string text = TextOf(Control(box, 0xFFFF));
  if (asked != nullptr) *asked = GetDlgItem(box, IDCANCEL) != nullptr;
  std::printf("box: \"%s\" (caption \"%s\") -> %s\n", text.c_str(), TextOf(box).c_str(),
              answer == IDOK ? "OK" : "Cancel");
  std::fflush(stdout);
  Check(TextOf(box) == ExpectedTitle(), "the box's caption is the program's title");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, timeoutMs);
  return text;
}

int Run(const std::string& scenario, const std::wstring& exe, const std::string& image,
        bool chinese, const std::string& shots, const std::string& ready) {
  const auto shoot = [&](HWND window, const char* state) {
    if (!shots.empty()) Check(SaveWindow(window, shots + "-" + state + ".bmp"), "saved the window");
  };
  const std::string title = ExpectedTitle();
  std::wstring arguments;
  if (scenario != "idle" && scenario != "device")
    arguments = L"--simulate --choose-file \"" + Widen(image) + L"\"";
  // Slow enough that the update is still running when the close arrives.
  if (scenario == "close") arguments += L" --simulate-reply-delay=3";
  Program program;
  if (!program.Start(exe, arguments)) {
    std::printf("FAILED: cannot start the program (error %lu)\n", GetLastError());
    return 1;
  }
  const DWORD process = program.info.dwProcessId;
  const ULONGLONG started = GetTickCount64();
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = FindDialog(process, nullptr)) != nullptr; }, kPatienceMs)) {
    std::printf("FAILED: no dialog appeared; the program's windows:\n");
    EnumWindows(ListWindow, static_cast<LPARAM>(process));
    std::printf("  the program's status: %ld (-1: still running)\n", program.WaitForEnd(0));
    return 1;
  }
  // For docs/performance.md: start to a visible window, and its memory.
  const ULONGLONG visibleMs = GetTickCount64() - started;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(program.info.hProcess, &memory, sizeof memory)) {
    std::printf("visible after %llu ms; working set %zu KiB (peak %zu KiB)\n", visibleMs,
                memory.WorkingSetSize / 1024, memory.PeakWorkingSetSize / 1024);
  }
  HWND button = GetDlgItem(dialog, 1009);
  HWND progress = GetDlgItem(dialog, 1003);
  HWND success = Control(dialog, -1);
  HWND hint = GetDlgItem(dialog, 1016);
  Check(button && progress && success && hint, "the four controls exist");
  if (g_failures > 0) return 1;
  Check(TextOf(button) == "USB_Update", "the button says USB_Update");
  Check(TextOf(hint) == ExpectedInstructions(chinese),
        "the instructions are in the user's language");
  Check(!IsWindowVisible(success), "the success label starts hidden");
  Check(SendMessageW(progress, PBM_GETPOS, 0, 0) == 0, "the bar starts empty");

  // As a screen reader reads the window. MSAA names a control without a
  // text of its own (the bar) after the static just before it, and a
  // control with one by that text.
  HWND barLabel = GetWindow(progress, GW_HWNDPREV);
  wchar_t labelClass[16] = L"";
  if (barLabel != nullptr) GetClassNameW(barLabel, labelClass, 16);
  Check(barLabel != nullptr && _wcsicmp(labelClass, L"Static") == 0 &&
            TextOf(barLabel) == ExpectedProgressName(chinese),
        "a static just before the bar names it in the user's language ('" +
            (barLabel ? TextOf(barLabel) : std::string()) + "')");
  RECT labelRect{};
  if (barLabel != nullptr) GetWindowRect(barLabel, &labelRect);
  Check(labelRect.right == labelRect.left && labelRect.bottom == labelRect.top,
        "the bar's label takes no room on screen");
  // Wine's oleacc has no accessible object for another process's standard
  // controls (E_NOINTERFACE); on Windows these are checked too.
  const Accessible buttonRead = ReadAccessible(button);
  if (buttonRead.found) {
    Check(buttonRead.role == ROLE_SYSTEM_PUSHBUTTON && buttonRead.name == "USB_Update",
          "MSAA: the button is a push button named USB_Update (role " +
              std::to_string(buttonRead.role) + ", name '" + buttonRead.name + "')");
    const Accessible barRead = ReadAccessible(progress);
    Check(barRead.role == ROLE_SYSTEM_PROGRESSBAR && barRead.name == ExpectedProgressName(chinese),
          "MSAA: the bar is a progress bar named by its label (role " +
              std::to_string(barRead.role) + ", name '" + barRead.name + "')");
    const Accessible hintRead = ReadAccessible(hint);
    Check(hintRead.role == ROLE_SYSTEM_STATICTEXT && hintRead.name == TextOf(hint),
          "MSAA: the instructions are static text named by their text");
  }
  g_liveRegion = GetDlgItem(dialog, 1005);
  Check(g_liveRegion != nullptr, "the live region exists");
  HWINEVENTHOOK hook = SetWinEventHook(0x8019, 0x8019, nullptr, OnLiveRegionChanged, process, 0,
                                       WINEVENT_OUTOFCONTEXT);
  Check(hook != nullptr, "listening to live region changes");
  const DWORD appThread = GetWindowThreadProcessId(dialog, nullptr);

  if (scenario == "device") {
    const bool versioned = WaitFor(
        [&] {
          const std::string shown = TextOf(dialog);
          return shown.size() > title.size() && shown.rfind(title, 0) == 0;
        },
        kPatienceMs);
    Check(versioned, "title '" + TextOf(dialog) + "' carries the device version");
    Check(IsWindowEnabled(button), "the button is enabled with a controller");
    FILE* marker = _wfopen(Widen(ready).c_str(), L"w");
    Check(marker != nullptr, "wrote the ready file");
    if (marker != nullptr) std::fclose(marker);
    Check(WaitFor([&] { return !IsWindowEnabled(button) && TextOf(dialog) == title; }, kPatienceMs),
          "pulled out: button disabled and the title plain (title '" + TextOf(dialog) + "')");
  } else if (scenario == "idle") {
    WaitFor([&] { return TextOf(dialog) == title; }, 3000);
    Check(TextOf(dialog) == title, "title '" + TextOf(dialog) + "' is the plain title");
    Check(!IsWindowEnabled(button), "the button is disabled without a controller");
  } else {
    // The caption thread adds the device version.
    const bool versioned = WaitFor(
        [&] {
          const std::string shown = TextOf(dialog);
          return shown.size() > title.size() && shown.rfind(title, 0) == 0;
        },
        kPatienceMs);
    Check(versioned, "title '" + TextOf(dialog) + "' carries the device version");
    Check(IsWindowEnabled(button), "the button is enabled with a controller");
    shoot(dialog, "idle");
    if (scenario == "update") {
      // From the keyboard: the button has the focus, Space presses it.
      Check(WaitFor([&] { return FocusOf(appThread) == button; }, 5000),
            "the keyboard starts on the button");
      PostMessageW(button, WM_KEYDOWN, VK_SPACE, 0x00390001);
      PostMessageW(button, WM_KEYUP, VK_SPACE, 0xC0390001);
    } else {
      PostMessageW(button, BM_CLICK, 0, 0);
    }
    bool asked = false;
    const std::string confirmation =
        AnswerBox(process, dialog, scenario == "cancel" ? IDCANCEL : IDOK, kPatienceMs, &asked);
    Check(asked && !confirmation.empty(), "the update asked for confirmation first");

    if (scenario == "update" || scenario == "shoot") {
      if (!shots.empty()) {
        WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) >= 25; }, kPatienceMs);
        shoot(dialog, "updating");
      }
      const std::string last = AnswerBox(process, dialog, IDOK, 120000);
      Check(last == ExpectedSuccessMessage(), "the update ended in success, said '" + last + "'");
      Check(WaitFor([&] { return IsWindowEnabled(button) && IsWindowVisible(success); }, 5000),
            "the button is enabled again and the success label shown");
      Check(TextOf(success) == ExpectedSuccessLabel(chinese), "the success label's text");
      shoot(dialog, "done");
      Check(WaitFor([&] { return FocusOf(appThread) == button; }, 5000),
            "the keyboard is back on the button after the boxes (focus on " +
                std::to_string(reinterpret_cast<uintptr_t>(FocusOf(appThread))) + ", button " +
                std::to_string(reinterpret_cast<uintptr_t>(button)) + ", dialog " +
                std::to_string(reinterpret_cast<uintptr_t>(dialog)) + ")");
      // Each phase and quarter once. The event carries no text: read when
      // it arrives, a text may already be the next one; the count is exact.
      WaitFor([&] { return g_announced.size() >= 8; }, 3000);
      const std::vector<std::string> expected = ExpectedAnnouncements(chinese);
      std::string said;
      bool known = true;
      for (const std::string& text : g_announced) {
        said += "'" + text + "' ";
        known = known && std::find(expected.begin(), expected.end(), text) != expected.end();
      }
      Check(g_announced.size() == expected.size() && known && !g_announced.empty() &&
                g_announced.back() == expected[3],
            "the live region said each phase and quarter once: " + said);
    } else if (scenario == "cancel") {
      Check(WaitFor([&] { return IsWindowEnabled(button); }, 5000), "the button is enabled");
      Sleep(1000);
      Check(FindDialog(process, dialog) == nullptr, "no further box after cancelling");
      Check(!IsWindowVisible(success), "no success label after cancelling");
      Check(SendMessageW(progress, PBM_GETPOS, 0, 0) == 0, "nothing was written");
    } else if (scenario == "close") {
      Check(WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) > 0; }, kPatienceMs),
            "the update is under way");
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      const std::string question = AnswerBox(process, dialog, IDOK, kPatienceMs, &asked);
      Check(asked, "closing asks a question with OK and Cancel");
      Check(question == ExpectedStopQuestion(chinese),
            "closing asks whether to stop, asked '" + question + "'");
      const long status = program.WaitForEnd(15000);
      Check(status == 0, "the program ended cleanly (status " + std::to_string(status) + ")");
      return g_failures == 0 ? 0 : 1;
    }
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const long status = program.WaitForEnd(15000);
  Check(status == 0, "closing ends the program cleanly (status " + std::to_string(status) + ")");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 3) {
    std::fprintf(stderr,
                 "usage: korvex-dialog-driver SCENARIO PROGRAM [--image PATH] [--chinese] "
                 "[--shots PREFIX]\n");
    return 2;
  }
  const std::string scenario = Narrow(args[1], wcslen(args[1]));
  std::string image;
  std::string shots;
  std::string ready;
  bool chinese = false;
  for (int i = 3; i < count; ++i) {
    const std::wstring arg = args[i];
    if (arg == L"--image" && i + 1 < count) {
      ++i;
      image = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--shots" && i + 1 < count) {
      ++i;
      shots = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--ready" && i + 1 < count) {
      ++i;
      ready = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--chinese") chinese = true;
  }
  std::printf("== %s%s\n", scenario.c_str(), chinese ? " (Chinese)" : "");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for MSAA
  const int result = Run(scenario, args[2], image, chinese, shots, ready);
  std::printf("%s: %s\n", scenario.c_str(), result == 0 ? "passed" : "FAILED");
  return result;
}
