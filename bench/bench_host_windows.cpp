/*
 * Reads CPU time from GetProcessTimes and makes the scratch folder by trying numbered names below
 * the temporary folder, while the timer slack functions give fixed answers that tell the caller
 * there is none.
 */
#include <windows.h>

#include <string>

#include "bench_host.h"
#include "platform/windows/utf16.h"

namespace {

double Milliseconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<double>(value.QuadPart) / 10000.0;  // 100 ns units
}

}  // namespace

CpuTimes ProcessCpu() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  return {Milliseconds(user), Milliseconds(kernel)};
}

bool SetTimerSlackNs(long, std::string* error) {
  *error = "Windows has no timer slack";
  return false;
}

long TimerSlackNs() {
  return -1;
}

std::string MakeScratchDirectory(std::string* error) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) {
    *error = "no temporary folder";
    return {};
  }
  // The process id keeps runs going on at the same time apart, and the number steps past folders
  // left behind under the same id. Trying on helps only against a taken name, so another error
  // ends the loop.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(base) + L"korvex-bench-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(attempt);
    if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path.data(), path.size());
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error =
      "cannot make a folder in the temporary folder (error " + std::to_string(GetLastError()) + ")";
  return {};
}
