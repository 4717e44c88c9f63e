#include "platform/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/windows/utf16.h"

namespace {

UINT g_savedOutputCodePage = 0;
// Whether stderr is a console that carries out escape sequences (cursor
// moves, erasing a line) instead of showing them.
bool g_stderrTakesEscapes = false;

// The modes the console had before escapes were switched on, by a handle
// of our own (the standard ones are closed when the relay starts).
struct SavedMode {
  HANDLE console = nullptr;
  DWORD mode = 0;
};
SavedMode g_savedModes[2];

void RestoreConsole() {
  if (g_savedOutputCodePage != 0) SetConsoleOutputCP(g_savedOutputCodePage);
  for (const SavedMode& saved : g_savedModes) {
    if (saved.console != nullptr) SetConsoleMode(saved.console, saved.mode);
  }
}

// Reached only when no handler of the program's own took the event, and
// the system is about to end the process without running atexit: the
// user's code page comes back first.
BOOL WINAPI RestoreBeforeTheSystemEnds(DWORD) {
  RestoreConsole();
  return FALSE;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A console may accept the mode and still show the sequences as they are
// (Wine's does): one is written to a screen buffer nobody sees, and only
// a cursor that did not move shows it was carried out.
bool ScreenCarriesOutEscapes() {
  HANDLE hidden =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (hidden == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  bool carried = false;
  if (GetConsoleMode(hidden, &mode) &&
      SetConsoleMode(hidden, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    static const wchar_t kReset[] = L"\x1b[0m";
    DWORD written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    carried = WriteConsoleW(hidden, kReset, 4, &written, nullptr) &&
              GetConsoleScreenBufferInfo(hidden, &info) && info.dwCursorPosition.X == 0 &&
              info.dwCursorPosition.Y == 0;
  }
  CloseHandle(hidden);
  return carried;
}

bool TakeEscapes(HANDLE console, SavedMode* saved) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return ScreenCarriesOutEscapes();
  if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (!ScreenCarriesOutEscapes()) {
    SetConsoleMode(console, mode);
    return false;
  }
  if (DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &saved->console, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    saved->mode = mode;
  }
  return true;
}

// What the C runtime writes to a console passes through its own code page
// conversion, which takes UTF-8 for Latin-1 (完成 becomes å®æ). So the
// program's standard output and error go into a pipe instead, and a
// thread hands each whole character on to the console as UTF-16.
struct ConsoleRelay {
  HANDLE pipe = nullptr;
  HANDLE console = nullptr;
  HANDLE thread = nullptr;
  HANDLE shown = nullptr;  // set by the relay at each mark
  bool relaysOut = false;
  bool relaysErr = false;
};

ConsoleRelay g_relay;

void WriteWide(HANDLE console, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, chunk, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

// How many bytes at the end of text begin a character that is not whole yet.
size_t UnfinishedTail(const std::string& text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// A NUL byte, which no text of the program holds, marks where a reader
// waits for everything before it to be on the screen.
constexpr char kShownMark = '\0';

DWORD WINAPI Relay(void*) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(g_relay.pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != kShownMark) {
        pending += buffer[i];
        continue;
      }
      WriteWide(g_relay.console, WideOf(pending));
      pending.clear();
      SetEvent(g_relay.shown);
    }
    const size_t keep = UnfinishedTail(pending);
    WriteWide(g_relay.console, WideOf(pending.substr(0, pending.size() - keep)));
    pending.erase(0, pending.size() - keep);
  }
  WriteWide(g_relay.console, WideOf(pending));
  return 0;
}

// Before a question is read: the question is on the screen, so that what
// the user types is echoed after it.
void WaitUntilShown() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_relay.shown == nullptr || !(g_relay.relaysOut || g_relay.relaysErr)) return;
  const int fd = g_relay.relaysErr ? 2 : 1;
  ResetEvent(g_relay.shown);
  DWORD written = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &kShownMark, 1, &written, nullptr) &&
      written == 1) {
    WaitForSingleObject(g_relay.shown, 5000);
  }
}

// At exit: everything written reaches the console before the program ends.
void EndRelay() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_relay.relaysOut) _close(1);
  if (g_relay.relaysErr) _close(2);
  // The pipe's last writer is gone: the thread reads to its end. Bounded,
  // should a handle to the pipe have leaked into a child still running.
  WaitForSingleObject(g_relay.thread, 10000);
}

HANDLE CopyOf(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void StartRelay(HANDLE out, HANDLE err) {
  bool outIsConsole = IsConsole(out);
  bool errIsConsole = IsConsole(err);
  if (!outIsConsole && !errIsConsole) return;
  // _dup2 closes what fd 1 and 2 held, the console handles among them.
  if (outIsConsole) out = CopyOf(out);
  if (errIsConsole) err = CopyOf(err);
  outIsConsole = outIsConsole && out != nullptr;
  errIsConsole = errIsConsole && err != nullptr;
  if (!outIsConsole && !errIsConsole) return;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
  if (fd < 0) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return;
  }
  g_relay.pipe = readEnd;
  // One pipe for both keeps their lines in the order they were written.
  g_relay.console = errIsConsole ? err : out;
  g_relay.shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_relay.thread = CreateThread(nullptr, 0, Relay, nullptr, 0, nullptr);
  if (g_relay.thread == nullptr) {
    _close(fd);
    CloseHandle(readEnd);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  g_relay.relaysOut = outIsConsole && _dup2(fd, 1) == 0;
  g_relay.relaysErr = errIsConsole && _dup2(fd, 2) == 0;
  _close(fd);
  for (const int relayed : {1, 2}) {
    if (relayed == 1 ? !g_relay.relaysOut : !g_relay.relaysErr) continue;
    // A child started with inherited handles would keep the pipe open.
    SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(relayed)), HANDLE_FLAG_INHERIT, 0);
    std::setvbuf(relayed == 1 ? stdout : stderr, nullptr, _IONBF, 0);
  }
  // _dup2 points the standard handles at the pipe; the console's sizes and
  // modes are asked of them, and children are given them.
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  std::atexit(EndRelay);
}

}  // namespace

void PrepareConsole() {
  // Texts are UTF-8 inside. The console's output code page is set to UTF-8
  // too, for what other programs write to it; the user's comes back at
  // exit.
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_savedOutputCodePage = current;
  }
  // The console's modes come back at exit too.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  g_stderrTakesEscapes = IsConsole(err) && TakeEscapes(err, &g_savedModes[0]);
  if (IsConsole(out) && out != err) TakeEscapes(out, &g_savedModes[1]);
  if (g_savedOutputCodePage != 0 || g_savedModes[0].console != nullptr ||
      g_savedModes[1].console != nullptr) {
    std::atexit(RestoreConsole);
    SetConsoleCtrlHandler(RestoreBeforeTheSystemEnds, TRUE);
  }
  // Registered after the console's restoring, so run before it.
  StartRelay(out, err);
}

void IgnoreBrokenPipes() {
  // A write to a closed pipe fails with ERROR_NO_DATA; nothing to ignore.
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(std::wstring(wide[i])));
  LocalFree(wide);
  return arguments;
}

AnswerRead ReadAnswerLine(std::string* line, HostWaitable interrupt) {
  WaitUntilShown();
  // A console's Ctrl-C ends its line read as if input had ended; whether
  // that was an interrupt is told by the interrupt's own count.
  const bool got = static_cast<bool>(std::getline(std::cin, *line));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (interrupt != kNoWaitable &&
      WaitForSingleObject(reinterpret_cast<HANDLE>(interrupt), 0) == WAIT_OBJECT_0) {
    return AnswerRead::Interrupted;
  }
  return got ? AnswerRead::Line : AnswerRead::End;
}

bool StderrIsTerminal() {
  // A console that would show the bar's escapes as they are gets lines.
  return g_stderrTakesEscapes;
}

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0 && value <= 10000) return static_cast<int>(value);
  }
  return 80;
}
