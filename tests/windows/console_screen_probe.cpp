// Runs a program on this program's console, whose output code page it sets
// first, and writes to REPORT what a user at that console reads once the
// program has ended, from the console's own cells:
//   exit CODE codepage N mode kept|changed
// followed by the console's lines from where the program began.
// Usage: korvex-console-screen-probe CODEPAGE REPORT PROGRAM [ARGUMENT...]
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 4) {
    std::fprintf(stderr,
                 "usage: korvex-console-screen-probe CODEPAGE REPORT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
    std::fprintf(stderr, "no console: %lu\n", GetLastError());
    return 2;
  }
  const UINT codePage = static_cast<UINT>(std::wcstoul(args[1], nullptr, 10));
  if (!SetConsoleOutputCP(codePage)) {
    std::fprintf(stderr, "cannot set the code page: %lu\n", GetLastError());
    return 2;
  }
  // A screen of its own, so that nothing before the program is read back
  // and no line scrolls away.
  HANDLE own =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  const COORD size{120, 2000};
  if (own == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(own, size) ||
      !SetConsoleActiveScreenBuffer(own)) {
    std::fprintf(stderr, "cannot make a screen buffer: %lu\n", GetLastError());
    return 2;
  }
  SetHandleInformation(own, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  DWORD modeBefore = 0;
  GetConsoleMode(own, &modeBefore);

  std::wstring commandLine = Quoted(args[3]);
  for (int i = 4; i < count; ++i) commandLine += L" " + Quoted(args[i]);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = own;
  startup.hStdError = own;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(args[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "cannot start the program: %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);

  GetConsoleScreenBufferInfo(own, &info);
  DWORD modeAfter = 0;
  GetConsoleMode(own, &modeAfter);
  std::string report = "exit " + std::to_string(code) + " codepage " +
                       std::to_string(GetConsoleOutputCP()) + " mode " +
                       (modeAfter == modeBefore ? "kept" : "changed") + "\n";
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(own, line.data(), static_cast<DWORD>(line.size()), COORD{0, y},
                                &got);
    line.resize(got);
    // A wide character fills two cells; the second repeats it.
    std::wstring shown;
    for (size_t i = 0; i < line.size(); ++i) {
      shown += line[i];
      if (line[i] >= 0x1100 && i + 1 < line.size() && line[i + 1] == line[i]) ++i;
    }
    while (!shown.empty() && shown.back() == L' ') shown.pop_back();
    report += Utf8(shown) + "\n";
  }
  SetConsoleActiveScreenBuffer(screen);
  FILE* file = _wfopen(args[2], L"wb");
  if (file == nullptr) return 2;
  std::fwrite(report.data(), 1, report.size(), file);
  std::fclose(file);
  return 0;
}
