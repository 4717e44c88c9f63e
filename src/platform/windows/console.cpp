#include "platform/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <iostream>

#include "platform/windows/utf16.h"

namespace {

UINT g_savedOutputCodePage = 0;

void RestoreOutputCodePage() {
  if (g_savedOutputCodePage != 0) SetConsoleOutputCP(g_savedOutputCodePage);
}

// Reached only when no handler of the program's own took the event, and
// the system is about to end the process without running atexit: the
// user's code page comes back first.
BOOL WINAPI RestoreBeforeTheSystemEnds(DWORD) {
  RestoreOutputCodePage();
  return FALSE;
}

}  // namespace

void PrepareConsole() {
  // Texts are UTF-8 inside; a console shows them right once its output
  // code page is UTF-8. The user's code page comes back at exit.
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_savedOutputCodePage = current;
    std::atexit(RestoreOutputCodePage);
    SetConsoleCtrlHandler(RestoreBeforeTheSystemEnds, TRUE);
  }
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
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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
