#include "platform/windows/windowed_program.h"

#include <cstdio>
#include <cwchar>

#include "platform/windows/utf16.h"

#include <windows.h>

#include <shellapi.h>

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

void TellUser(const std::string& caption, const std::string& text, bool error) {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* out = nullptr;
    if (freopen_s(&out, "CONOUT$", "w", error ? stderr : stdout) == 0) {
      std::fputs(text.c_str(), error ? stderr : stdout);
      std::fflush(error ? stderr : stdout);
      return;
    }
  }
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(),
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
