// A child for the child-process tests, driven by its first argument:
//   args A B ...   writes each argument in UTF-8 followed by a NUL
//   flood N        writes N bytes to stdout and to stderr, alternating
//   exit CODE      ends with CODE (hexadecimal), as a crash would
//   alone          says whether it has a console and what stdin holds
//   wait SECONDS   writes "waiting" and a new line, then sleeps SECONDS and
//                  ends with 0
// Output goes through WriteFile, so no C runtime turns LF into CR LF.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "platform/windows/utf16.h"

namespace {

void Write(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 2;
  const std::wstring mode = args[1];
  if (mode == L"args") {
    std::string out;
    for (int i = 2; i < count; ++i) out += Narrow(std::wstring(args[i])) + '\0';
    Write(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"flood" && count == 3) {
    const size_t total = std::wcstoul(args[2], nullptr, 10);
    const std::string chunk(1000, 'x');
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
      Write(STD_OUTPUT_HANDLE, chunk);
      Write(STD_ERROR_HANDLE, chunk);
    }
    return 0;
  }
  if (mode == L"exit" && count == 3) {
    TerminateProcess(GetCurrentProcess(), std::wcstoul(args[2], nullptr, 16));
    return 3;
  }
  if (mode == L"wait" && count == 3) {
    Write(STD_OUTPUT_HANDLE, "waiting\n");
    Sleep(static_cast<DWORD>(std::wcstoul(args[2], nullptr, 10)) * 1000);
    return 0;
  }
  if (mode == L"alone") {
    char byte = 0;
    DWORD got = 0;
    const bool read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) != 0;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const bool hasConsole = console != INVALID_HANDLE_VALUE;
    if (hasConsole) CloseHandle(console);
    Write(STD_OUTPUT_HANDLE, std::string("console:") + (hasConsole ? "yes" : "no") +
                                 " stdin:" + (read && got == 0 ? "empty" : "other") + "\n");
    return 0;
  }
  return 2;
}
