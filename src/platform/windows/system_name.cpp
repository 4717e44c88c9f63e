/*
 * Names the running Windows and the machine for display as text, with a plain fallback word when
 * the system does not answer.
 */
#include "device/system_name.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/utf16.h"

std::string HostSystemName() {
  // GetVersionEx lies to programs without a manifest; ntdll's own call
  // tells the running system.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  // The call reads this size to tell which form of the structure it was given, so it must be set
  // first.
  version.dwOSVersionInfoSize = sizeof version;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion =
      ntdll != nullptr ? reinterpret_cast<RtlGetVersionFunction>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                       : nullptr;
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return "Windows";
  // The native variant reports the x64 system even to a 32-bit program running on it, where
  // GetSystemInfo would say x86.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  const char* machine = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                        : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                                                                                      : "x86";
  char text[96];
  std::snprintf(text, sizeof text, "Windows %lu.%lu.%lu %s", version.dwMajorVersion,
                version.dwMinorVersion, version.dwBuildNumber, machine);
  return text;
}

std::string HostMachineName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "unknown";
  // On success size no longer counts the terminating NUL, so it is the exact length.
  return Narrow(std::wstring(name, size));
}
