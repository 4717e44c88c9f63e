// What the programs that drive our windows under Wine share: waiting with
// messages pumped, finding a program's dialogs and boxes, reading controls
// and MSAA, saving a window as a picture, listening to live regions.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

extern int g_failures;
// Counts and prints a failure unless condition holds.
void Check(bool condition, const std::string& what);

// Waits with this thread's messages pumped: the accessibility events the
// driver listens to arrive as messages.
// How long a driver waits for what a window must do (a text, a focus, an
// enabled button): generous, since Wine on a busy machine can take seconds,
// and only a fault waits it out.
constexpr DWORD kPatienceMs = 60000;

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs);
std::string TextOf(HWND window);
bool IsDialogClass(HWND window);
// A visible dialog of process owned by owner (null: a top-level one).
HWND FindDialog(DWORD process, HWND owner);
// For EnumWindows: prints each window of the process in parameter.
BOOL CALLBACK ListWindow(HWND window, LPARAM parameter);
// By identifier, in 16 or 32 bits.
HWND Control(HWND dialog, int id);
// The window as the screen shows it, as a 24-bit BMP file.
bool SaveWindow(HWND window, const std::string& path);

// A control as a screen reader reads it through MSAA.
struct Accessible {
  bool found = false;
  std::string name;
  long role = 0;
  std::string value;
};
Accessible ReadAccessible(HWND window);

// The texts of the live region g_liveRegion each time it says it changed.
extern std::vector<std::string> g_announced;
extern HWND g_liveRegion;
void CALLBACK OnLiveRegionChanged(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD);

HWND FocusOf(DWORD thread);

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

// Answers the next box the dialog owns (its caption checked); returns its
// text, or "" when none came in time. *asked tells a question (OK and
// Cancel) from a notice.
std::string AnswerBox(DWORD process, HWND dialog, const std::string& caption, int answer,
                      DWORD timeoutMs, bool* asked = nullptr);
