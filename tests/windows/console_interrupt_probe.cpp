// Runs korvex-update-cli.exe on this program's console, whose output code
// page it sets to 850 first, interrupts the update with Ctrl-C once it
// writes, and writes to REPORT what a user at that console is left with:
//   exit CODE codepage N
// followed by the program's own output.
// Usage: korvex-console-interrupt-probe CLI IMAGE LOG REPORT
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kUsersCodePage = 850;

std::wstring Quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

BOOL WINAPI IgnoreControl(DWORD) {
  return TRUE;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 5) {
    std::fprintf(stderr, "usage: korvex-console-interrupt-probe CLI IMAGE LOG REPORT\n");
    return 2;
  }
  // The program under test must share a console with us for Ctrl-C to
  // reach it; one started from a pipe may have none with a code page.
  if (GetConsoleOutputCP() == 0 && (FreeConsole(), !AllocConsole())) {
    std::fprintf(stderr, "no console: %lu\n", GetLastError());
    return 2;
  }
  // Ctrl-C goes to every process on the console: ours only waits.
  SetConsoleCtrlHandler(IgnoreControl, TRUE);
  if (!SetConsoleOutputCP(kUsersCodePage)) {
    std::fprintf(stderr, "cannot set the code page: %lu\n", GetLastError());
    return 2;
  }

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return 2;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);

  // A fresh controller: one kept from an earlier test's run may hold the
  // image already, and then nothing is written before the interruption.
  std::wstring commandLine = Quoted(args[1]) +
                             L" --simulate --simulate-fresh --simulate-reply-ms=5 --yes --log " +
                             Quoted(args[3]) + L" flash " + Quoted(args[2]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(args[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "cannot start the program: %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(writeEnd);

  std::string output;
  bool interrupted = false;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
    // The first block is written by then; more are to come.
    if (!interrupted && output.find("progress") != std::string::npos) {
      interrupted = true;
      if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "cannot send Ctrl-C: %lu\n", GetLastError());
      }
    }
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  FILE* report = _wfopen(args[4], L"wb");
  if (report == nullptr) return 2;
  std::fprintf(report, "exit %lu codepage %u\n%s", code, GetConsoleOutputCP(), output.c_str());
  std::fclose(report);
  return interrupted ? 0 : 1;
}
