// Drives korvex-update.exe through its window, as a user would, and checks
// what the window shows: starts the program, finds its dialog, presses the
// button, answers the message boxes, reads the controls. Exit status 0
// when every check held; each failure is printed.
//
//   korvex-dialog-driver SCENARIO PROGRAM [--image PATH] [--chinese | --language LOCALE]
//     idle    no controller: plain title, button disabled, instructions
//     update  --simulate: a whole update ends in success
//     cancel  --simulate: the confirmation is declined, nothing is written
//     close   --simulate: closed mid-update, the stop question is
//             answered OK, the program ends by itself
//     unfinished  --simulate, the controller gone at the finish command
//             (KORVEX_SIMULATE_GONE_AT): not finished, said so, no success
//     close-enter  --simulate: closed mid-update, the stop question is
//             answered with Enter, which keeps the window and the update
//     device  a real (emulated hidraw) controller: the title carries its
//             version; once the driver has written the file --ready PATH
//             the test pulls it out: button disabled, title plain again
//     shoot   --simulate: an update as in "update", saving the window at
//             PREFIX-idle.bmp, -updating.bmp and -done.bmp (--shots PREFIX)
//     trace-over-image  --trace naming the image (in capitals): refused,
//             exit 2, the image unchanged
//     kept    --simulate: two updates in one window, the title showing the
//             new version after each; the next run starts with it, one
//             with --simulate-fresh with the old
//     signed  --simulate, a signed image and its key in the keys folder
//             beside the program: the signer, then that the image is older
//             than the controller's firmware, each in a box of its own
//             before the confirmation, which is declined
//
// Each run of the driver gives the program a state folder of its own
// (%LOCALAPPDATA%), so that what one scenario's emulated controller keeps
// never reaches another's.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "platform/windows/utf16.h"
#include "window_driving.h"

namespace {

std::string FileBytes(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Refused before the trace is opened; said on the console the program was
// started from, or in a box when it has none.
int TraceOverImage(const std::wstring& exe, const std::string& image) {
  const std::string before = FileBytes(image);
  std::string otherSpelling = image;
  for (char& c : otherSpelling) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Program program;
  if (!program.Start(exe, L"--simulate --trace \"" + Widen(otherSpelling) + L"\" --choose-file \"" +
                              Widen(image) + L"\"")) {
    std::printf("FAILED: cannot start the program (error %lu)\n", GetLastError());
    return 1;
  }
  const DWORD process = program.info.dwProcessId;
  long status = -1;
  HWND box = nullptr;
  WaitFor(
      [&] {
        status = program.WaitForEnd(0);
        box = FindDialog(process, nullptr);
        return status != -1 || (box != nullptr && GetDlgItem(box, 1009) == nullptr);
      },
      kPatienceMs);
  if (status == -1 && box != nullptr) {
    const std::string text = AnswerBox(process, nullptr, "korvex-update", IDOK, kPatienceMs);
    Check(text.find("is the same file as the firmware image") != std::string::npos,
          "the box says which option names the image: '" + text + "'");
    status = program.WaitForEnd(kPatienceMs);
  }
  Check(status == 2, "refused with exit status 2 (status " + std::to_string(status) + ")");
  Check(FileBytes(image) == before, "the image is unchanged");
  return g_failures == 0 ? 0 : 1;
}

bool TitleShows(HWND dialog, const std::string& version) {
  return TextOf(dialog).find("(Device: " + version + ")") != std::string::npos;
}

// Starts the program with arguments and waits for its dialog to show the
// controller's version; null (said) when it does not.
HWND StartShowing(Program& program, const std::wstring& exe, const std::wstring& arguments,
                  const std::string& version) {
  if (!program.Start(exe, arguments)) {
    std::printf("FAILED: cannot start the program (error %lu)\n", GetLastError());
    return nullptr;
  }
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = FindDialog(program.info.dwProcessId, nullptr)) != nullptr; },
               kPatienceMs)) {
    std::printf("FAILED: no dialog appeared\n");
    return nullptr;
  }
  Check(WaitFor([&] { return TitleShows(dialog, version); }, kPatienceMs),
        "the title shows the controller's " + version + " (title '" + TextOf(dialog) + "')");
  return dialog;
}

void CloseAndWait(Program& program, HWND dialog) {
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const long status = program.WaitForEnd(15000);
  Check(status == 0, "closing ends the program cleanly (status " + std::to_string(status) + ")");
}

// The emulated controller restarts with the firmware it was given, and is
// kept in the user's state folder from one run to the next.
int KeptController(const std::wstring& exe, const std::string& image) {
  const std::string title = ExpectedTitle();
  {
    Program program;
    HWND dialog =
        StartShowing(program, exe, L"--simulate --choose-file \"" + Widen(image) + L"\"", "v1.9");
    if (dialog == nullptr) return 1;
    const DWORD process = program.info.dwProcessId;
    HWND button = GetDlgItem(dialog, 1009);
    for (int round = 1; round <= 2; ++round) {
      const std::string which = round == 1 ? "first update: " : "second update: ";
      PostMessageW(button, BM_CLICK, 0, 0);
      bool asked = false;
      AnswerBox(process, dialog, title, IDOK, kPatienceMs, &asked);
      Check(asked, which + "the update asked for confirmation");
      const std::string last = AnswerBox(process, dialog, title, IDOK, 120000);
      Check(last == ExpectedSuccessMessage(), which + "ended in success, said '" + last + "'");
      Check(
          WaitFor([&] { return IsWindowEnabled(button) && TitleShows(dialog, "v1.6"); },
                  kPatienceMs),
          which + "the controller came back with the new version (title '" + TextOf(dialog) + "')");
    }
    CloseAndWait(program, dialog);
  }
  {
    Program program;
    HWND dialog = StartShowing(program, exe, L"--simulate", "v1.6");
    if (dialog == nullptr) return 1;
    CloseAndWait(program, dialog);
  }
  {
    Program program;
    HWND dialog = StartShowing(program, exe, L"--simulate --simulate-fresh", "v1.9");
    if (dialog == nullptr) return 1;
    CloseAndWait(program, dialog);
  }
  return g_failures == 0 ? 0 : 1;
}

// A folder of this run's own for the program's %LOCALAPPDATA%.
void GiveTheProgramAStateFolder() {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring folder =
      std::wstring(temp) + L"korvex-dialog-state-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
}

int Run(const std::string& scenario, const std::wstring& exe, const std::string& image,
        const std::string& language, const std::string& shots, const std::string& ready) {
  if (scenario == "trace-over-image") return TraceOverImage(exe, image);
  if (scenario == "kept") return KeptController(exe, image);
  const auto shoot = [&](HWND window, const char* state) {
    if (!shots.empty()) Check(SaveWindow(window, shots + "-" + state + ".bmp"), "saved the window");
  };
  const std::string title = ExpectedTitle();
  std::wstring arguments;
  if (scenario != "idle" && scenario != "device")
    arguments = L"--simulate --choose-file \"" + Widen(image) + L"\"";
  // Slow enough that the update is still running when the close arrives.
  if (scenario == "close" || scenario == "close-enter") arguments += L" --simulate-reply-delay=3";
  Program program;
  if (!program.Start(exe, arguments)) {
    std::printf("FAILED: cannot start the program (error %lu)\n", GetLastError());
    return 1;
  }
  const DWORD process = program.info.dwProcessId;
  const ULONGLONG started = GetTickCount64();
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = FindDialog(process, nullptr)) != nullptr; }, kPatienceMs)) {
    std::printf("FAILED: no dialog appeared; the program's windows:\n");
    EnumWindows(ListWindow, static_cast<LPARAM>(process));
    std::printf("  the program's status: %ld (-1: still running)\n", program.WaitForEnd(0));
    return 1;
  }
  // For docs/performance.md: start to a visible window, and its memory.
  const ULONGLONG visibleMs = GetTickCount64() - started;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(program.info.hProcess, &memory, sizeof memory)) {
    std::printf("visible after %llu ms; working set %zu KiB (peak %zu KiB)\n", visibleMs,
                memory.WorkingSetSize / 1024, memory.PeakWorkingSetSize / 1024);
  }
  HWND button = GetDlgItem(dialog, 1009);
  HWND progress = GetDlgItem(dialog, 1003);
  HWND success = Control(dialog, -1);
  HWND hint = GetDlgItem(dialog, 1016);
  Check(button && progress && success && hint, "the four controls exist");
  if (g_failures > 0) return 1;
  Check(TextOf(button) == "USB_Update", "the button says USB_Update");
  Check(TextOf(hint) == ExpectedInstructions(language),
        "the instructions are in the user's language");
  Check(!IsWindowVisible(success), "the success label starts hidden");
  Check(SendMessageW(progress, PBM_GETPOS, 0, 0) == 0, "the bar starts empty");

  // As a screen reader reads the window. MSAA names a control without a
  // text of its own (the bar) after the static just before it, and a
  // control with one by that text.
  HWND barLabel = GetWindow(progress, GW_HWNDPREV);
  wchar_t labelClass[16] = L"";
  if (barLabel != nullptr) GetClassNameW(barLabel, labelClass, 16);
  Check(barLabel != nullptr && _wcsicmp(labelClass, L"Static") == 0 &&
            TextOf(barLabel) == ExpectedProgressName(language),
        "a static just before the bar names it in the user's language ('" +
            (barLabel ? TextOf(barLabel) : std::string()) + "')");
  RECT labelRect{};
  if (barLabel != nullptr) GetWindowRect(barLabel, &labelRect);
  Check(labelRect.right == labelRect.left && labelRect.bottom == labelRect.top,
        "the bar's label takes no room on screen");
  // Wine's oleacc has no accessible object for another process's standard
  // controls (E_NOINTERFACE); on Windows these are checked too.
  const Accessible buttonRead = ReadAccessible(button);
  if (buttonRead.found) {
    Check(buttonRead.role == ROLE_SYSTEM_PUSHBUTTON && buttonRead.name == "USB_Update",
          "MSAA: the button is a push button named USB_Update (role " +
              std::to_string(buttonRead.role) + ", name '" + buttonRead.name + "')");
    const Accessible barRead = ReadAccessible(progress);
    Check(barRead.role == ROLE_SYSTEM_PROGRESSBAR && barRead.name == ExpectedProgressName(language),
          "MSAA: the bar is a progress bar named by its label (role " +
              std::to_string(barRead.role) + ", name '" + barRead.name + "')");
    const Accessible hintRead = ReadAccessible(hint);
    Check(hintRead.role == ROLE_SYSTEM_STATICTEXT && hintRead.name == TextOf(hint),
          "MSAA: the instructions are static text named by their text");
  }
  g_liveRegion = GetDlgItem(dialog, 1005);
  Check(g_liveRegion != nullptr, "the live region exists");
  HWINEVENTHOOK hook = SetWinEventHook(0x8019, 0x8019, nullptr, OnLiveRegionChanged, process, 0,
                                       WINEVENT_OUTOFCONTEXT);
  Check(hook != nullptr, "listening to live region changes");
  const DWORD appThread = GetWindowThreadProcessId(dialog, nullptr);

  if (scenario == "device") {
    const bool versioned = WaitFor(
        [&] {
          const std::string shown = TextOf(dialog);
          return shown.size() > title.size() && shown.rfind(title, 0) == 0;
        },
        kPatienceMs);
    Check(versioned, "title '" + TextOf(dialog) + "' carries the device version");
    Check(IsWindowEnabled(button), "the button is enabled with a controller");
    FILE* marker = _wfopen(Widen(ready).c_str(), L"w");
    Check(marker != nullptr, "wrote the ready file");
    if (marker != nullptr) std::fclose(marker);
    Check(WaitFor([&] { return !IsWindowEnabled(button) && TextOf(dialog) == title; }, kPatienceMs),
          "pulled out: button disabled and the title plain (title '" + TextOf(dialog) + "')");
  } else if (scenario == "idle") {
    WaitFor([&] { return TextOf(dialog) == title; }, kPatienceMs);
    Check(TextOf(dialog) == title, "title '" + TextOf(dialog) + "' is the plain title");
    Check(!IsWindowEnabled(button), "the button is disabled without a controller");
  } else {
    // The caption thread adds the device version.
    const bool versioned = WaitFor(
        [&] {
          const std::string shown = TextOf(dialog);
          return shown.size() > title.size() && shown.rfind(title, 0) == 0;
        },
        kPatienceMs);
    Check(versioned, "title '" + TextOf(dialog) + "' carries the device version");
    Check(IsWindowEnabled(button), "the button is enabled with a controller");
    shoot(dialog, "idle");
    if (scenario == "update") {
      // From the keyboard: the button has the focus, Space presses it.
      Check(WaitFor([&] { return FocusOf(appThread) == button; }, kPatienceMs),
            "the keyboard starts on the button");
      PostMessageW(button, WM_KEYDOWN, VK_SPACE, 0x00390001);
      PostMessageW(button, WM_KEYUP, VK_SPACE, 0xC0390001);
    } else {
      PostMessageW(button, BM_CLICK, 0, 0);
    }
    if (scenario == "signed") {
      bool question = true;
      const std::string signer = AnswerBox(process, dialog, title, IDOK, kPatienceMs, &question);
      Check(!question && signer.rfind("Signed by Korvex (key ", 0) == 0,
            "the signer is named in a box of its own (OK only) first, said '" + signer + "'");
      // The emulated controller holds v1.9.
      const std::string older = AnswerBox(process, dialog, title, IDOK, kPatienceMs, &question);
      Check(!question && older == "V1.6 is older than the controller's v1.9",
            "the older image is named in a box of its own (OK only), said '" + older + "'");
    }
    bool asked = false;
    const std::string confirmation = AnswerBox(
        process, dialog, title, scenario == "cancel" || scenario == "signed" ? IDCANCEL : IDOK,
        kPatienceMs, &asked);
    Check(asked && !confirmation.empty(), "the update asked for confirmation first");

    if (scenario == "update" || scenario == "shoot") {
      if (!shots.empty()) {
        WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) >= 25; }, kPatienceMs);
        shoot(dialog, "updating");
      }
      const std::string last = AnswerBox(process, dialog, title, IDOK, 120000);
      Check(last == ExpectedSuccessMessage(), "the update ended in success, said '" + last + "'");
      Check(
          WaitFor([&] { return IsWindowEnabled(button) && IsWindowVisible(success); }, kPatienceMs),
          "the button is enabled again and the success label shown");
      Check(TextOf(success) == ExpectedSuccessLabel(language), "the success label's text");
      shoot(dialog, "done");
      Check(WaitFor([&] { return FocusOf(appThread) == button; }, kPatienceMs),
            "the keyboard is back on the button after the boxes (focus on " +
                std::to_string(reinterpret_cast<uintptr_t>(FocusOf(appThread))) + ", button " +
                std::to_string(reinterpret_cast<uintptr_t>(button)) + ", dialog " +
                std::to_string(reinterpret_cast<uintptr_t>(dialog)) + ")");
      // Each phase and quarter once. The event carries no text: read when
      // it arrives, a text may already be the next one; the count is exact.
      WaitFor([&] { return g_announced.size() >= 8; }, kPatienceMs);
      const std::vector<std::string> expected = ExpectedAnnouncements(language);
      std::string said;
      bool known = true;
      for (const std::string& text : g_announced) {
        said += "'" + text + "' ";
        known = known && std::find(expected.begin(), expected.end(), text) != expected.end();
      }
      Check(g_announced.size() == expected.size() && known && !g_announced.empty() &&
                g_announced.back() == expected[3],
            "the live region said each phase and quarter once: " + said);
    } else if (scenario == "cancel" || scenario == "signed") {
      Check(WaitFor([&] { return IsWindowEnabled(button); }, kPatienceMs), "the button is enabled");
      Sleep(1000);
      Check(FindDialog(process, dialog) == nullptr, "no further box after cancelling");
      Check(!IsWindowVisible(success), "no success label after cancelling");
      Check(SendMessageW(progress, PBM_GETPOS, 0, 0) == 0, "nothing was written");
    } else if (scenario == "unfinished") {
      const std::vector<std::string> expected = ExpectedUnfinishedEnd(language);
      const std::string end = AnswerBox(process, dialog, title, IDOK, 120000);
      Check(end == expected[0], "the update is not finished, said '" + end + "'");
      const std::string next = AnswerBox(process, dialog, title, IDOK, kPatienceMs);
      Check(next == expected[1], "then what to do, said '" + next + "'");
      Check(
          WaitFor([&] { return IsWindowEnabled(button) || TextOf(dialog) == title; }, kPatienceMs),
          "the window is ready again");
      Check(!IsWindowVisible(success), "no success label");
    } else if (scenario == "close-enter") {
      Check(WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) > 0; }, kPatienceMs),
            "the update is under way");
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      HWND box = nullptr;
      Check(WaitFor([&] { return (box = FindDialog(process, dialog)) != nullptr; }, kPatienceMs),
            "closing asks a question");
      if (box == nullptr) return 1;
      const std::string question = TextOf(Control(box, 0xFFFF));
      Check(question == ExpectedStopQuestion(language),
            "closing asks whether to stop, asked '" + question + "'");
      // Enter answers the focused button; the box opens with the default on it.
      GUITHREADINFO input{};
      input.cbSize = sizeof input;
      GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &input);
      Check(input.hwndFocus != nullptr && input.hwndFocus == GetDlgItem(box, IDCANCEL),
            "Cancel (go on updating) is the default answer");
      HICON sign = nullptr;
      for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
          sign = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        }
      }
      Check(sign != nullptr, "the question carries a warning sign");
      PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0x001C0001);
      PostMessageW(box, WM_KEYUP, VK_RETURN, 0xC01C0001);
      Check(WaitFor([&] { return !IsWindow(box); }, kPatienceMs), "Enter answers the question");
      const std::string last = AnswerBox(process, dialog, title, IDOK, 120000);
      Check(last == ExpectedSuccessMessage(),
            "Enter kept the update going to its end, which said '" + last + "'");
      Check(IsWindow(dialog), "Enter kept the window");
    } else if (scenario == "close") {
      Check(WaitFor([&] { return SendMessageW(progress, PBM_GETPOS, 0, 0) > 0; }, kPatienceMs),
            "the update is under way");
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      const std::string question = AnswerBox(process, dialog, title, IDOK, kPatienceMs, &asked);
      Check(asked, "closing asks a question with OK and Cancel");
      Check(question == ExpectedStopQuestion(language),
            "closing asks whether to stop, asked '" + question + "'");
      const long status = program.WaitForEnd(15000);
      Check(status == 0, "the program ended cleanly (status " + std::to_string(status) + ")");
      return g_failures == 0 ? 0 : 1;
    }
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const long status = program.WaitForEnd(15000);
  Check(status == 0, "closing ends the program cleanly (status " + std::to_string(status) + ")");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 3) {
    std::fprintf(stderr,
                 "usage: korvex-dialog-driver SCENARIO PROGRAM [--image PATH] [--chinese | "
                 "--language LOCALE] "
                 "[--shots PREFIX]\n");
    return 2;
  }
  const std::string scenario = Narrow(args[1], wcslen(args[1]));
  std::string image;
  std::string shots;
  std::string ready;
  std::string language = "en_US";
  for (int i = 3; i < count; ++i) {
    const std::wstring arg = args[i];
    if (arg == L"--image" && i + 1 < count) {
      ++i;
      image = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--shots" && i + 1 < count) {
      ++i;
      shots = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--ready" && i + 1 < count) {
      ++i;
      ready = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--chinese") language = "zh_CN";
    if (arg == L"--language" && i + 1 < count) {
      ++i;
      language = Narrow(args[i], wcslen(args[i]));
    }
  }
  std::printf("== %s (%s)\n", scenario.c_str(), language.c_str());
  GiveTheProgramAStateFolder();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for MSAA
  const int result = Run(scenario, args[2], image, language, shots, ready);
  std::printf("%s: %s\n", scenario.c_str(), result == 0 ? "passed" : "FAILED");
  return result;
}
