// korvex-update-station.exe: the service bench's window. Each controller's
// update is korvex-update-cli.exe's, found beside this program.
#include <string>
#include <vector>

#include "platform/windows/station/win32_station_window.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windowed_program.h"
#include "station/station_window_options.h"

#include <windows.h>

#include <commctrl.h>

namespace {

constexpr const char* kProgram = "korvex-update-station";

// Installed, both programs go to the same folder.
std::string CliBesideThisProgram() {
  // Room for the longest path Windows can give, 32767 characters and the closing zero, so a deep
  // install folder is not cut short.
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A return of 0 is a failure, and a return equal to the buffer's size means the path was cut.
  // Both give an empty string, as does a path without a slash.
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  // Keeps the slash itself, so the program's name can be appended directly.
  path.resize(slash + 1);
  path += L"korvex-update-cli.exe";
  return Narrow(path.c_str(), path.size());
}

}  // namespace

// Exit codes: 2 for options that cannot be used, 0 after the help or the version, 1 when the
// window cannot be created, otherwise what Run returns.
int main() {
  std::string error;
  const std::optional<StationOptions> options =
      ParseStationOptions(ProgramArguments(), &error, false);
  if (!options) {
    TellUser(kProgram, std::string(kProgram) + ": " + error + "\nTry '" + kProgram + " --help'.\n",
             true);
    return 2;
  }
  if (options->action == StationOptions::Action::Help) {
    TellUser(kProgram, StationUsage(), false);
    return 0;
  }
  if (options->action == StationOptions::Action::Version) {
    TellUser(kProgram, std::string(kProgram) + " " + KORVEX_VERSION + "\n", false);
    return 0;
  }
  if (!options->grabPrefix.empty()) {
    TellUser(kProgram,
             std::string(kProgram) +
                 ": '--grab' is the Linux window's; on Windows the screenshots are taken by "
                 "scripts/screenshots-windows.sh.\n",
             true);
    return 2;
  }
  // Registers the progress bar's class among others. This has to come before Create, since the
  // tiles make their bars from PROGRESS_CLASSW.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  Win32StationWindow window(*options, CliBesideThisProgram());
  if (!window.Create()) {
    TellUser(kProgram,
             std::string(kProgram) + ": the window could not be created (" +
                 SystemErrorText(GetLastError()) + ").\n",
             true);
    return 1;
  }
  return window.Run();
}
