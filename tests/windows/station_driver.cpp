// Drives korvex-update-station.exe through its window, as a technician
// would, and checks what it shows: starts the program, answers its boxes
// and its file chooser, presses its buttons from the keyboard, reads the
// tiles and the record file. Exit status 0 when every check held.
//
//   korvex-station-driver SCENARIO PROGRAM [--image PATH] [--record PATH]
//                         [--chinese] [--shots PREFIX]
//     keyboard  no image given: the chooser comes up in the current folder
//               (the image's); the driver cancels it, reaches Choose with
//               Tab, presses Enter, types the file's name, declines the
//               confirmation; the names screen readers find
//     run       three emulated controllers, the second refusing every
//               erase, plugged again after each result: tiles through their
//               states, totals, records, announcements; Stop drains
//     stays     two controllers, no replugging: the results stay on their
//               tiles, the failure with its reason, until the Stop ends it
//     close     closing mid-update asks; Cancel keeps it running, OK ends
//               the updates and the program by itself, recorded as stopped
//     endsession the end of the session mid-update: the updates are ended
//               and recorded as stopped, without a box, then the program ends
//     killed    the program killed mid-update: its updates end with it, the
//               record file keeps their starts
//     nocli     the program alone in a folder: said clearly, nothing starts
//     broken    a broken image: said clearly, no confirmation, nothing starts
//     norecord  a record file that cannot be written: said, nothing starts
//     recordimage  --record naming the image (in capitals): said, nothing
//               starts, the image unchanged
//     noresult  beside a korvex-update-cli.exe that ends with 0 without
//               the update's result: the attempt fails, never succeeds
//     signed    a signed image, its key in the keys folder beside the
//               programs: the signer said before the confirmation; the
//               emulated controller's v1.9 makes the image older, refused
//               and recorded so, then written with --allow-older
//     tampered, untrusted, required  an image changed after signing, one
//               signed by a key not trusted, an unsigned one with
//               --require-signature: said, no confirmation, nothing starts
//     shoot     screenshots: PREFIX-idle.bmp, -updating.bmp, -results.bmp
//     startup   how long until the window shows, and until a program that
//               quits at its first paint has ended
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/station/station_resource_ids.h"
#include "platform/windows/utf16.h"
#include "station_expected.h"
#include "window_driving.h"

namespace {

constexpr DWORD kPatienceMs = 30000;

struct Options {
  std::string scenario;
  std::wstring program;
  std::string image;
  std::string record;
  std::string shots;
  bool chinese = false;
};

struct Tile {
  HWND parts[7] = {};
  std::string Port() const { return TextOf(parts[TILE_PORT]); }
  std::string Word() const { return TextOf(parts[TILE_WORD]); }
  std::string Detail() const { return TextOf(parts[TILE_DETAIL]); }
  int Percent() const { return static_cast<int>(SendMessageW(parts[TILE_BAR], PBM_GETPOS, 0, 0)); }
  bool BarShown() const { return IsWindowVisible(parts[TILE_BAR]) != 0; }
};

std::vector<Tile> TilesOf(HWND area) {
  std::vector<Tile> tiles;
  for (int i = 0;; ++i) {
    Tile tile;
    for (int p = 0; p < 7; ++p)
      tile.parts[p] = GetDlgItem(area, IDC_TILE_FIRST + i * IDC_TILE_PARTS + p);
    if (tile.parts[TILE_PORT] == nullptr) return tiles;
    tiles.push_back(tile);
  }
}

struct Totals {
  int succeeded = -1;
  int failed = -1;
  int current = -1;
};

// The numbers of the totals line, whatever its language.
Totals TotalsOf(HWND window) {
  const std::string text = TextOf(GetDlgItem(window, IDC_TOTALS));
  std::vector<int> numbers;
  for (size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      numbers.push_back(std::stoi(text.substr(i, end - i)));
      i = end;
    } else {
      ++i;
    }
  }
  Totals totals;
  if (numbers.size() >= 3) totals = {numbers[0], numbers[1], numbers[2]};
  return totals;
}

void Press(HWND button) {
  PostMessageW(button, BM_CLICK, 0, 0);
}

// A key as the keyboard sends it, to the control with the focus: the
// program's own message loop (IsDialogMessage) moves the focus or presses.
void Key(DWORD thread, WORD key) {
  HWND focus = FocusOf(thread);
  PostMessageW(focus, WM_KEYDOWN, key, 1);
  PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

std::string FileBytes(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Checks the order screen readers name controls by: a label of no size
// just before each control without a text of its own.
// At the window's smallest, the facts at the top still show every figure
// whole: each text, broken between words as a static breaks it, fits its
// control. The window's font is made anew here, by the same face and size.
void CheckFactsWholeAtSmallest(HWND window, int dpi) {
  RECT before{};
  GetWindowRect(window, &before);
  // Asked for nothing, the window takes the least it allows.
  SetWindowPos(window, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  HDC dc = GetDC(window);
  for (const int id : {IDC_IMAGE, IDC_TOTALS, IDC_RATE}) {
    HWND control = GetDlgItem(window, id);
    wchar_t text[512] = L"";
    GetWindowTextW(control, text, 512);
    RECT rect{};
    GetClientRect(control, &rect);
    HFONT font =
        CreateFontW(-MulDiv(13, dpi, 72), 0, 0, 0, id == IDC_IMAGE ? FW_BOLD : FW_NORMAL, FALSE,
                    FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei UI");
    HGDIOBJ old = SelectObject(dc, font);
    RECT needed{0, 0, rect.right, 0};
    DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
    Check(needed.right <= rect.right && needed.bottom <= rect.bottom,
          "at the smallest size \"" + Narrow(text, wcslen(text)) + "\" shows whole (" +
              std::to_string(needed.right) + "x" + std::to_string(needed.bottom) + " px in " +
              std::to_string(rect.right) + "x" + std::to_string(rect.bottom) + ")");
  }
  ReleaseDC(window, dc);
  SetWindowPos(window, nullptr, 0, 0, before.right - before.left, before.bottom - before.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CheckNamedBy(HWND control, const std::string& name, const std::string& what) {
  HWND label = GetWindow(control, GW_HWNDPREV);
  RECT rect{};
  if (label != nullptr) GetWindowRect(label, &rect);
  Check(label != nullptr && TextOf(label) == name && rect.right == rect.left,
        what + " is named '" + name + "' by a label of no size just before it (found '" +
            (label ? TextOf(label) : std::string()) + "')");
}

std::string Launch(Program& program, const Options& options, const std::wstring& arguments,
                   const std::wstring& folder = L"") {
  std::wstring line = L"\"" + options.program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(options.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &program.info)) {
    return "cannot start the program (error " + std::to_string(GetLastError()) + ")";
  }
  return {};
}

HWND WaitForWindow(Program& program) {
  HWND window = nullptr;
  const DWORD process = program.info.dwProcessId;
  if (!WaitFor([&] { return (window = FindDialog(process, nullptr)) != nullptr; }, kPatienceMs)) {
    std::printf("FAILED: no window appeared; the program's windows:\n");
    EnumWindows(ListWindow, static_cast<LPARAM>(process));
    ++g_failures;
    return nullptr;
  }
  return window;
}

std::wstring Quoted(const std::string& text) {
  return L"\"" + Widen(text) + L"\"";
}

std::wstring FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return Widen(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ends the program through its window, answering OK if it asks.
void CloseAndCheckEnd(Program& program, HWND window) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  const long status = program.WaitForEnd(kPatienceMs);
  Check(status == 0, "the program ended cleanly (status " + std::to_string(status) + ")");
}

int Keyboard(const Options& options) {
  Program program;
  const std::string failed = Launch(program, options, L"--simulate", FolderOf(options.image));
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  const bool zh = options.chinese;
  Check(TextOf(window) == Expected(Said::Title, zh), "the title is '" + TextOf(window) + "'");
  HWND choose = GetDlgItem(window, IDC_CHOOSE);
  HWND start = GetDlgItem(window, IDC_START);
  HWND stop = GetDlgItem(window, IDC_STOP);
  // Buttons are named by their own texts.
  Check(TextOf(choose) == Expected(Said::ChooseImage, zh), "Choose says '" + TextOf(choose) + "'");
  Check(TextOf(start) == Expected(Said::Start, zh), "Start says '" + TextOf(start) + "'");
  Check(TextOf(stop) == Expected(Said::Stop, zh), "Stop says '" + TextOf(stop) + "'");
  CheckNamedBy(GetDlgItem(window, IDC_MESSAGE), Expected(Said::MessageName, zh), "the message");
  CheckNamedBy(GetDlgItem(window, IDC_TILES), Expected(Said::TilesName, zh), "the tiles' area");
  const Accessible read = ReadAccessible(start);
  if (read.found) {
    Check(read.role == ROLE_SYSTEM_PUSHBUTTON && read.name == TextOf(start),
          "MSAA: Start is a push button named by its text ('" + read.name + "')");
  }

  // No image given: the chooser asks at once, in the current folder.
  HWND chooser = nullptr;
  Check(WaitFor([&] { return (chooser = FindDialog(process, window)) != nullptr; }, kPatienceMs),
        "the file chooser came up");
  if (chooser == nullptr) return 1;
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  Check(WaitFor([&] { return !IsWindow(chooser); }, kPatienceMs), "the chooser closed");
  Check(WaitFor([&] { return IsWindowEnabled(start) && !IsWindowEnabled(stop); }, kPatienceMs),
        "Start is enabled, Stop not, with nothing running");
  Check(WaitFor([&] { return FocusOf(thread) == start; }, kPatienceMs),
        "the keyboard is back on Start after the chooser");

  // Tab passes over the disabled Stop to Choose; Enter presses it.
  Key(thread, VK_TAB);
  Check(WaitFor([&] { return FocusOf(thread) == choose; }, kPatienceMs),
        "Tab reaches Choose image");
  Key(thread, VK_RETURN);
  chooser = nullptr;
  Check(WaitFor([&] { return (chooser = FindDialog(process, window)) != nullptr; }, kPatienceMs),
        "Enter on Choose image opens the chooser");
  if (chooser == nullptr) return 1;
  // Its file name box (cmb13, or edt1 in the old style): a name with no
  // folder is found only if the chooser looks in the current folder.
  HWND name = GetDlgItem(chooser, 0x47c);
  if (name == nullptr) name = GetDlgItem(chooser, 0x480);
  Check(name != nullptr, "the chooser has a file name box");
  std::string filters;
  if (HWND types = GetDlgItem(chooser, 0x470)) {
    const LRESULT chosen = SendMessageW(types, CB_GETCURSEL, 0, 0);
    wchar_t text[256] = L"";
    if (chosen >= 0 && SendMessageW(types, CB_GETLBTEXTLEN, chosen, 0) < 256 &&
        SendMessageW(types, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text)) > 0) {
      filters = Narrow(text, wcslen(text));
    }
  }
  Check(Contains(filters, "*.dat"), "the chooser offers *.dat ('" + filters + "')");
  SetWindowTextW(name, Widen(FileNameOf(options.image)).c_str());
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Check(WaitFor([&] { return !IsWindow(chooser); }, kPatienceMs), "the chooser took the file");
  Check(
      WaitFor(
          [&] {
            return TextOf(GetDlgItem(window, IDC_IMAGE)) == ExpectedImageLine(options.image, zh);
          },
          kPatienceMs),
      "the top names the image and its versions ('" + TextOf(GetDlgItem(window, IDC_IMAGE)) + "')");
  // Enter on Start (the focus is back there): the confirmation.
  Check(WaitFor([&] { return FocusOf(thread) == start; }, kPatienceMs), "the focus is on Start");
  Key(thread, VK_RETURN);
  bool asked = false;
  const std::string question =
      AnswerBox(process, window, Expected(Said::Title, zh), IDCANCEL, kPatienceMs, &asked);
  Check(asked && question == ExpectedConfirmation(options.image),
        "the confirmation names every version ('" + question + "')");
  Check(
      WaitFor(
          [&] { return TextOf(GetDlgItem(window, IDC_MESSAGE)) == Expected(Said::Cancelled, zh); },
          kPatienceMs),
      "declined: '" + TextOf(GetDlgItem(window, IDC_MESSAGE)) + "'");
  Check(WaitFor([&] { return FocusOf(thread) == start; }, kPatienceMs),
        "the keyboard is back on Start after the box");
  Check(TilesOf(GetDlgItem(window, IDC_TILES)).empty(), "nothing started");
  CloseAndCheckEnd(program, window);
  return g_failures == 0 ? 0 : 1;
}

// The states each tile showed, the bars' highest, the announcements.
struct Watch {
  std::map<std::string, std::set<std::string>> words;
  // The results, as the state word or, once pulled, as "Last: …".
  std::map<std::string, std::set<std::string>> results;
  std::map<std::string, int> percents;
  std::set<std::string> barNames;
  int percentChanges = 0;
  std::map<std::string, int> lastPercent;

  void Look(HWND area) {
    for (const Tile& tile : TilesOf(area)) {
      const std::string port = tile.Port();
      if (port.empty()) continue;  // read while the tile was being made
      words[port].insert(tile.Word());
      for (const char* result : {"SUCCESS", "FAILED"}) {
        if (Contains(tile.Word(), result) || Contains(tile.Detail(), result))
          results[port].insert(result);
      }
      if (tile.BarShown()) {
        const int percent = tile.Percent();
        percents[port] = std::max(percents[port], percent);
        if (lastPercent[port] != percent) ++percentChanges;
        lastPercent[port] = percent;
      }
    }
  }
};

// Runs the station until done() holds, looking at the tiles meanwhile.
bool RunUntil(HWND window, Watch& watch, const std::function<bool()>& done, DWORD timeoutMs) {
  HWND area = GetDlgItem(window, IDC_TILES);
  return WaitFor(
      [&] {
        watch.Look(area);
        return done();
      },
      timeoutMs);
}

int Run(const Options& options) {
  const bool zh = options.chinese;
  std::wstring arguments = L"--simulate --simulate-controllers 3 --record " +
                           Quoted(options.record) + L" " + Quoted(options.image);
  if (options.scenario == "run") arguments += L" --simulate-reply-ms 1 --simulate-plug-every 300";
  if (options.scenario == "stays")
    arguments = L"--simulate --simulate-controllers 2 --record " + Quoted(options.record) + L" " +
                Quoted(options.image) + L" --simulate-reply-ms 2";
  Program program;
  const std::string failed = Launch(program, options, arguments);
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  HWND start = GetDlgItem(window, IDC_START);
  HWND stop = GetDlgItem(window, IDC_STOP);
  g_liveRegion = GetDlgItem(window, IDC_STATION_ANNOUNCE);
  HWINEVENTHOOK hook = SetWinEventHook(0x8019, 0x8019, nullptr, OnLiveRegionChanged, process, 0,
                                       WINEVENT_OUTOFCONTEXT);
  Check(hook != nullptr, "listening to live region changes");

  bool asked = false;
  const std::string question =
      AnswerBox(process, window, Expected(Said::Title, zh), IDOK, kPatienceMs, &asked);
  Check(asked && question == ExpectedConfirmation(options.image),
        "the confirmation names every version ('" + question + "')");
  Watch watch;
  HWND area = GetDlgItem(window, IDC_TILES);
  const std::string failing = "sim:controller2";
  if (options.scenario == "run") {
    // Ports 1 and 3 succeed, are pulled, plugged again and succeed again; 2 fails.
    Check(RunUntil(
              window, watch,
              [&] {
                const Totals t = TotalsOf(window);
                return t.succeeded >= 4 && t.failed >= 1;
              },
              120000),
          "the totals counted four successes and a failure ('" +
              TextOf(GetDlgItem(window, IDC_TOTALS)) + "')");
  } else {
    Check(RunUntil(
              window, watch,
              [&] {
                const std::vector<Tile> tiles = TilesOf(area);
                return tiles.size() == 2 && TotalsOf(window).succeeded == 1 &&
                       TotalsOf(window).failed == 1;
              },
              120000),
          "both results came ('" + TextOf(GetDlgItem(window, IDC_TOTALS)) + "')");
    // Nobody pulls them: the results stay, the failure with its reason.
    Sleep(1500);
    for (const Tile& tile : TilesOf(area)) {
      const bool bad = Contains(tile.Port(), failing);
      Check(tile.Word() == ExpectedResultWord(bad, zh),
            tile.Port() + " still shows its result ('" + tile.Word() + "')");
      Check(!bad || Contains(tile.Detail(), "%"),
            "the failure's reason stays on its tile ('" + tile.Detail() + "')");
      Check(!tile.BarShown(), tile.Port() + ": no bar once ended");
    }
  }
  const std::vector<Tile> tiles = TilesOf(area);
  for (const Tile& tile : tiles) {
    CheckNamedBy(tile.parts[TILE_BAR],
                 ExpectedBarName(tile.Port().substr(tile.Port().find(' ') + 1), zh),
                 tile.Port() + "'s bar");
    wchar_t type[32] = L"";
    GetClassNameW(tile.parts[TILE_BAR], type, 32);
    Check(_wcsicmp(type, PROGRESS_CLASSW) == 0, "the bar is a progress bar");
  }
  // Fonts for the display's DPI (Wine's LogPixels), read from a metre away.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A control is laid out as tall as its font's line, which is never less
  // than the font's size (fonts of another process cannot be read).
  const auto height = [](HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    return static_cast<int>(rect.bottom - rect.top);
  };
  if (!tiles.empty()) {
    Check(height(tiles[0].parts[TILE_WORD]) >= MulDiv(26, dpi, 72) &&
              height(GetDlgItem(window, IDC_TOTALS)) >= MulDiv(13, dpi, 72),
          "the fonts are made for " + std::to_string(dpi) + " DPI (state word " +
              std::to_string(height(tiles[0].parts[TILE_WORD])) + " px high, totals " +
              std::to_string(height(GetDlgItem(window, IDC_TOTALS))) + " px)");
  }
  Check(tiles.size() == (options.scenario == "run" ? 3u : 2u),
        "one tile per port (" + std::to_string(tiles.size()) + ")");

  // Stop: nothing new starts; the next press (asked) ends what runs.
  Check(IsWindowEnabled(stop) && !IsWindowEnabled(start), "Stop is enabled, Start not");
  Press(stop);
  Check(WaitFor(
            [&] {
              return TextOf(GetDlgItem(window, IDC_MESSAGE)) == Expected(Said::Stopping, zh) ||
                     TextOf(GetDlgItem(window, IDC_MESSAGE)) == Expected(Said::Stopped, zh);
            },
            kPatienceMs),
        "Stop says it is stopping ('" + TextOf(GetDlgItem(window, IDC_MESSAGE)) + "')");
  Check(RunUntil(
            window, watch, [&] { return IsWindowEnabled(start) != 0; }, 60000),
        "the station stopped once the updates under way ended");
  Check(TextOf(GetDlgItem(window, IDC_MESSAGE)) == Expected(Said::Stopped, zh),
        "stopped: '" + TextOf(GetDlgItem(window, IDC_MESSAGE)) + "'");
  const Totals totals = TotalsOf(window);

  for (const auto& [port, words] : watch.words) {
    const bool bad = Contains(port, failing);
    std::string seen;
    for (const std::string& word : words) seen += "'" + word + "' ";
    if (!zh) {
      Check(words.count("UPDATING") == 1, port + " showed UPDATING: " + seen);
      const std::set<std::string>& shown = watch.results[port];
      Check(shown.count(bad ? "FAILED" : "SUCCESS") == 1 && shown.size() == 1,
            port + " showed its own result only: " + seen);
      if (options.scenario == "run") {
        Check(words.count("EMPTY") == 1 || words.count("WAITING") == 1,
              port + " was pulled or waited: " + seen);
      }
    }
    // The failing controller refuses its first erase, at 0 %.
    Check(bad || watch.percents[port] > 0,
          port + "'s bar moved (" + std::to_string(watch.percents[port]) + "%)");
  }

  // The records, as the CLI's station writes them, agree with the totals.
  std::vector<ReadRecord> records;
  Check(ReadRecords(options.record, &records), "the record file " + options.record + " reads back");
  int succeeded = 0;
  int failures = 0;
  for (const ReadRecord& record : records) {
    if (record.result == "success") ++succeeded;
    // One Stop lets the updates under way finish: none is ended.
    Check(record.result != "stopped", record.port + " was ended by a single Stop");
    if (record.result == "failed") {
      ++failures;
      Check(record.port == failing && !record.failure.empty(),
            "the failure is the failing port's, with its reason (" + record.port + ")");
    }
  }
  Check(succeeded == totals.succeeded && failures == totals.failed,
        "the records (" + std::to_string(succeeded) + " succeeded, " + std::to_string(failures) +
            " failed) agree with the totals (" + std::to_string(totals.succeeded) + ", " +
            std::to_string(totals.failed) + ")");

  // Each result and each phase said once, never each percent: every
  // result of the records is in the announcements exactly once.
  WaitFor([] { return false; }, 1000);
  std::string said;
  size_t results = 0;
  size_t phases = 0;
  for (const std::string& text : g_announced) {
    said += "'" + text + "' ";
    for (const char* word : {": SUCCESS", ": FAILED", ": 成功", ": 失败"}) {
      for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++results;
    }
    for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1))
      ++phases;
  }
  std::printf("announced %zu times for %zu records and %d bar moves: %s\n", g_announced.size(),
              records.size(), watch.percentChanges, said.c_str());
  Check(results == static_cast<size_t>(succeeded + failures),
        "each result was announced once (" + std::to_string(results) + " for " +
            std::to_string(succeeded + failures) + " results)");
  Check(phases - results <= records.size() * 4 && static_cast<int>(phases) < watch.percentChanges,
        "phases announced at most once per update each, fewer than the bar's moves");
  CheckFactsWholeAtSmallest(window, dpi);
  CloseAndCheckEnd(program, window);
  return g_failures == 0 ? 0 : 1;
}

int Close(const Options& options) {
  const bool zh = options.chinese;
  Program program;
  const std::string failed =
      Launch(program, options,
             L"--simulate --simulate-controllers 2 --simulate-reply-ms 20 --yes --record " +
                 Quoted(options.record) + L" " + Quoted(options.image));
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  HWND area = GetDlgItem(window, IDC_TILES);
  Check(WaitFor(
            [&] {
              const std::vector<Tile> tiles = TilesOf(area);
              return !tiles.empty() && tiles[0].BarShown() && tiles[0].Percent() > 0;
            },
            kPatienceMs),
        "an update is under way");
  PostMessageW(window, WM_CLOSE, 0, 0);
  bool asked = false;
  std::string question =
      AnswerBox(process, window, Expected(Said::Title, zh), IDCANCEL, kPatienceMs, &asked);
  Check(asked && Contains(question, Expected(Said::CloseQuestionEnd, zh)),
        "closing asks first ('" + question + "')");
  Sleep(500);
  Check(program.WaitForEnd(0) == -1 && IsWindowEnabled(GetDlgItem(window, IDC_STOP)),
        "Cancel keeps the station running");
  PostMessageW(window, WM_CLOSE, 0, 0);
  question = AnswerBox(process, window, Expected(Said::Title, zh), IDOK, kPatienceMs, &asked);
  Check(asked, "closing asks again");
  const long status = program.WaitForEnd(kPatienceMs);
  Check(status == 0, "OK ends the updates and the program (status " + std::to_string(status) + ")");
  std::vector<ReadRecord> records;
  Check(ReadRecords(options.record, &records) && !records.empty(),
        "the ended updates are recorded");
  int stopped = 0;
  for (const ReadRecord& record : records) {
    if (record.result == "started") continue;  // each attempt's first line
    stopped += record.result == "stopped";
    // The failing controller may have failed before the close.
    Check(record.result == "stopped" || record.port == "sim:controller2",
          record.port + " is recorded as " + record.result);
  }
  Check(stopped >= 1, "the updates ended by closing are recorded as stopped");
  return g_failures == 0 ? 0 : 1;
}

// The processes whose parent is process.
std::vector<DWORD> ChildrenOf(DWORD process) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == process) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// The end of the session (WM_ENDSESSION, sent as the system does) ends
// the updates under way as Stop twice would, without a box, and records
// them before the window returns; killed outright (TerminateProcess), the
// station's updates end with it and its record file keeps their starts.
int Ending(const Options& options) {
  Program program;
  const bool killed = options.scenario == "killed";
  // Killed: minutes to update, so that one outliving its station shows.
  const std::wstring replyMs = killed ? L"200" : L"20";
  const std::string failed =
      Launch(program, options,
             L"--simulate --simulate-controllers 2 --simulate-reply-ms " + replyMs +
                 L" --yes --record " + Quoted(options.record) + L" " + Quoted(options.image));
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  HWND area = GetDlgItem(window, IDC_TILES);
  // The second controller may refuse its first erase (the run's failing
  // one); the first one is caught writing.
  Check(WaitFor(
            [&] {
              const std::vector<Tile> tiles = TilesOf(area);
              return !tiles.empty() && tiles[0].BarShown() && tiles[0].Percent() > 0;
            },
            kPatienceMs),
        "an update is under way");
  std::vector<HANDLE> children;
  for (const DWORD child : ChildrenOf(process)) {
    if (HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, child)) children.push_back(handle);
  }
  Check(!children.empty(), "its update runs in a child");
  if (killed) {
    TerminateProcess(program.info.hProcess, 9);
  } else {
    DWORD_PTR answer = 0;
    const bool sent = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                          SMTO_NORMAL, kPatienceMs, &answer) != 0;
    Check(sent && answer != 0, "the end of the session is allowed");
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs,
                        &answer);
    Check(FindDialog(process, window) == nullptr, "no box asked");
  }
  for (HANDLE child : children) {
    Check(WaitForSingleObject(child, kPatienceMs) == WAIT_OBJECT_0,
          "an update ended with its station");
    CloseHandle(child);
  }
  const long status = program.WaitForEnd(kPatienceMs);
  Check(status == (killed ? 9 : 0), "the station ended (status " + std::to_string(status) + ")");
  std::vector<ReadRecord> records;
  Check(ReadRecords(options.record, &records), "the record file reads back");
  std::set<std::string> started;
  std::set<std::string> ended;
  bool firstStopped = false;
  for (const ReadRecord& record : records) {
    (record.result == "started" ? started : ended).insert(record.port);
    firstStopped = firstStopped || (record.port == "sim:controller1" && record.result == "stopped");
  }
  Check(started.size() == 2, "each attempt recorded as it started");
  if (killed) {
    Check(ended.count("sim:controller1") == 0, "the update cut off has its start and no end");
  } else {
    Check(ended == started, "each attempt has its end");
    Check(firstStopped, "the update under way recorded as stopped");
  }
  return g_failures == 0 ? 0 : 1;
}

// An exit status of 0 without the update's own result is no success.
int NoResult(const Options& options) {
  const bool zh = options.chinese;
  Program program;
  const std::string failed = Launch(program, options,
                                    L"--simulate --simulate-controllers 1 --yes --record " +
                                        Quoted(options.record) + L" " + Quoted(options.image));
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  HWND area = GetDlgItem(window, IDC_TILES);
  Check(WaitFor([&] { return TotalsOf(window).failed == 1; }, kPatienceMs),
        "the attempt failed ('" + TextOf(GetDlgItem(window, IDC_TOTALS)) + "')");
  const Totals totals = TotalsOf(window);
  Check(totals.succeeded == 0, "nothing counted as a success");
  const std::vector<Tile> tiles = TilesOf(area);
  Check(tiles.size() == 1 && tiles[0].Word() == ExpectedResultWord(true, zh),
        "the tile shows the failure ('" + (tiles.empty() ? std::string() : tiles[0].Word()) + "')");
  std::vector<ReadRecord> lines;
  Check(ReadRecords(options.record, &lines), "the record file reads back");
  // Each attempt is a line as it starts and one as it ends.
  std::vector<ReadRecord> records;
  Check(ReadRecords(options.record, &records) && records.size() == 2,
        "one attempt is recorded, as it started and as it ended");
  for (const ReadRecord& record : records) {
    if (&record == &records.front()) {
      Check(record.result == "started", "recorded first as started, not " + record.result);
      continue;
    }
    Check(record.result == "failed" && Contains(record.failure, "no result from the update"),
          "recorded as " + record.result + " (" + record.failure + ")");
  }
  Press(GetDlgItem(window, IDC_STOP));
  Check(WaitFor([&] { return IsWindowEnabled(GetDlgItem(window, IDC_START)) != 0; }, kPatienceMs),
        "the station stopped");
  CloseAndCheckEnd(program, window);
  return g_failures == 0 ? 0 : 1;
}

// With a trusted key: who signed the image is said before the
// confirmation, and each child refuses an image older than its
// controller's firmware unless --allow-older.
int Signed(const Options& options) {
  const bool zh = options.chinese;
  for (const bool allowOlder : {false, true}) {
    std::printf("-- %s\n", allowOlder ? "--allow-older" : "older refused");
    const std::string record = options.record + (allowOlder ? "-allowed" : "-refused");
    std::wstring arguments = L"--simulate --simulate-controllers 1 --record " + Quoted(record) +
                             L" " + Quoted(options.image);
    if (allowOlder) arguments += L" --allow-older";
    Program program;
    const std::string failed = Launch(program, options, arguments);
    if (!failed.empty()) return Check(false, failed), 1;
    HWND window = WaitForWindow(program);
    if (window == nullptr) return 1;
    const DWORD process = program.info.dwProcessId;
    Check(WaitFor([&] { return FindDialog(process, window) != nullptr; }, kPatienceMs),
          "the confirmation came");
    const std::string said = TextOf(GetDlgItem(window, IDC_MESSAGE));
    Check(said.rfind("Signed by Korvex (key ", 0) == 0,
          "the signer is said before the confirmation ('" + said + "')");
    bool asked = false;
    const std::string question =
        AnswerBox(process, window, Expected(Said::Title, zh), IDOK, kPatienceMs, &asked);
    Check(asked && question == ExpectedConfirmation(options.image),
          "the confirmation's text is as always ('" + question + "')");
    std::vector<ReadRecord> records;
    const auto ended = [&] {
      records.clear();
      return ReadRecords(record, &records) && !records.empty() &&
             records.back().result != "started";
    };
    Check(WaitFor(ended, 120000), "the attempt ended");
    if (!records.empty()) {
      const ReadRecord& last = records.back();
      Check(last.result == (allowOlder ? "success" : "refused"),
            "recorded as " + last.result + " (" + last.failure + ")");
      Check(last.signature == "Korvex", "the record names the signer ('" + last.signature + "')");
      if (!allowOlder) {
        Check(Contains(last.failure, "V1.6 is older than the controller's v1.9"),
              "the refusal says why ('" + last.failure + "')");
      }
    }
    Press(GetDlgItem(window, IDC_STOP));
    Check(WaitFor([&] { return IsWindowEnabled(GetDlgItem(window, IDC_START)) != 0; }, kPatienceMs),
          "the station stopped");
    CloseAndCheckEnd(program, window);
  }
  return g_failures == 0 ? 0 : 1;
}

// A program that cannot start the station says so, and starts nothing.
int Refusal(const Options& options) {
  const bool zh = options.chinese;
  Program program;
  std::wstring arguments = L"--simulate --yes " + Quoted(options.image);
  if (options.scenario == "required") arguments += L" --require-signature";
  // A record file in a folder that does not exist.
  if (options.scenario == "norecord")
    arguments += L" --record " + Quoted(options.record + "\\missing\\records.jsonl");
  std::string imageInCapitals = options.image;
  for (char& c : imageInCapitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (options.scenario == "recordimage") arguments += L" --record " + Quoted(imageInCapitals);
  const std::string imageBefore = FileBytes(options.image);
  const std::string failed = Launch(program, options, arguments);
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  HWND message = GetDlgItem(window, IDC_MESSAGE);
  const std::string expected =
      options.scenario == "nocli"      ? Expected(Said::CliMissingStart, zh)
      : options.scenario == "norecord" ? Expected(Said::CannotWriteStart, zh)
      : options.scenario == "recordimage"
          ? "'--record " + imageInCapitals + "' is the same file as the firmware image "
      : options.scenario == "tampered" ? std::string("Refused: the signature ")
      : options.scenario == "required" ? std::string("Refused: the image is not signed")
                                       : std::string("Refused: ");
  Check(WaitFor([&] { return TextOf(message).rfind(expected, 0) == 0; }, kPatienceMs),
        "said '" + TextOf(message) + "'");
  if (options.scenario == "untrusted") {
    Check(Contains(TextOf(message), ", which is not a trusted key."),
          "the signer's key is not trusted, said '" + TextOf(message) + "'");
  }
  std::printf("said: %s\n", TextOf(message).c_str());
  Sleep(1000);
  Check(FindDialog(process, window) == nullptr, "no box, no confirmation");
  Check(TilesOf(GetDlgItem(window, IDC_TILES)).empty(), "nothing started");
  Check(FileBytes(options.image) == imageBefore, "the image is unchanged");
  Check(IsWindowEnabled(GetDlgItem(window, IDC_START)) &&
            IsWindowEnabled(GetDlgItem(window, IDC_CHOOSE)),
        "Start and Choose stay usable");
  CloseAndCheckEnd(program, window);
  return g_failures == 0 ? 0 : 1;
}

int Shoot(const Options& options) {
  const bool zh = options.chinese;
  Program program;
  const std::string failed =
      Launch(program, options,
             L"--simulate --simulate-controllers 3 --simulate-reply-ms 6 --record " +
                 Quoted(options.record) + L" " + Quoted(options.image));
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  if (window == nullptr) return 1;
  const DWORD process = program.info.dwProcessId;
  // Idle: the image checked, the confirmation moved out of the picture.
  HWND box = nullptr;
  Check(WaitFor([&] { return (box = FindDialog(process, window)) != nullptr; }, kPatienceMs),
        "the confirmation came");
  if (box == nullptr) return 1;
  SetWindowPos(box, nullptr, -4000, -4000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitFor([] { return false; }, 500);
  Check(SaveWindow(window, options.shots + "-idle.bmp"), "saved idle");
  AnswerBox(process, window, Expected(Said::Title, zh), IDOK, kPatienceMs);
  HWND area = GetDlgItem(window, IDC_TILES);
  Check(WaitFor(
            [&] {
              int running = 0;
              int writing = 0;
              for (const Tile& tile : TilesOf(area)) {
                running += tile.BarShown();
                writing += tile.BarShown() && tile.Percent() >= 15;
              }
              return running >= 3 && writing >= 2;
            },
            120000),
        "three updates under way");
  Check(SaveWindow(window, options.shots + "-updating.bmp"), "saved updating");
  Check(WaitFor(
            [&] {
              const Totals t = TotalsOf(window);
              return t.succeeded >= 2 && t.failed >= 1;
            },
            120000),
        "the results came");
  WaitFor([] { return false; }, 600);
  Check(SaveWindow(window, options.shots + "-results.bmp"), "saved results");
  Press(GetDlgItem(window, IDC_STOP));
  WaitFor([&] { return IsWindowEnabled(GetDlgItem(window, IDC_START)) != 0; }, kPatienceMs);
  CloseAndCheckEnd(program, window);
  return g_failures == 0 ? 0 : 1;
}

// For docs/performance.md: start to a visible window, and to the end of
// a program that quits at its first paint.
int Startup(const Options& options) {
  // Quits at its first paint: start to that paint and the process's end.
  Program quick;
  ULONGLONG started = GetTickCount64();
  std::string failed = Launch(quick, options, L"--simulate --exit-after-first-paint");
  if (!failed.empty()) return Check(false, failed), 1;
  const long status = quick.WaitForEnd(kPatienceMs);
  const ULONGLONG painted = GetTickCount64() - started;
  Check(status == 0,
        "the program ended at its first paint (status " + std::to_string(status) + ")");
  // Stays: start to a visible window, as the dialog's driver measures it.
  Program program;
  started = GetTickCount64();
  failed = Launch(program, options, L"--simulate");
  if (!failed.empty()) return Check(false, failed), 1;
  HWND window = WaitForWindow(program);
  const ULONGLONG visible = GetTickCount64() - started;
  std::printf("first paint and end after %llu ms; visible after %llu ms\n", painted, visible);
  if (window != nullptr) {
    // The chooser asks at once; cancel it, then close.
    HWND chooser = nullptr;
    if (WaitFor([&] { return (chooser = FindDialog(program.info.dwProcessId, window)) != nullptr; },
                kPatienceMs))
      PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    WaitFor([&] { return !IsWindow(chooser); }, kPatienceMs);
    CloseAndCheckEnd(program, window);
  }
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 3) {
    std::fprintf(stderr,
                 "usage: korvex-station-driver SCENARIO PROGRAM [--image PATH] [--record PATH] "
                 "[--chinese] [--shots PREFIX]\n");
    return 2;
  }
  Options options;
  options.scenario = Narrow(args[1], wcslen(args[1]));
  options.program = args[2];
  for (int i = 3; i < count; ++i) {
    const std::wstring arg = args[i];
    std::string* value = arg == L"--image"    ? &options.image
                         : arg == L"--record" ? &options.record
                         : arg == L"--shots"  ? &options.shots
                                              : nullptr;
    if (value != nullptr && i + 1 < count) {
      ++i;
      *value = Narrow(args[i], wcslen(args[i]));
    }
    if (arg == L"--chinese") options.chinese = true;
  }
  std::printf("== station %s%s\n", options.scenario.c_str(), options.chinese ? " (Chinese)" : "");
  std::fflush(stdout);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for MSAA
  int result = 2;
  if (options.scenario == "keyboard") result = Keyboard(options);
  if (options.scenario == "run" || options.scenario == "stays") result = Run(options);
  if (options.scenario == "close") result = Close(options);
  if (options.scenario == "endsession" || options.scenario == "killed") result = Ending(options);
  if (options.scenario == "nocli" || options.scenario == "broken" ||
      options.scenario == "norecord" || options.scenario == "recordimage" ||
      options.scenario == "tampered" || options.scenario == "untrusted" ||
      options.scenario == "required")
    result = Refusal(options);
  if (options.scenario == "signed") result = Signed(options);
  if (options.scenario == "noresult") result = NoResult(options);
  if (options.scenario == "shoot") result = Shoot(options);
  if (options.scenario == "startup") result = Startup(options);
  std::printf("station %s: %s\n", options.scenario.c_str(), result == 0 ? "passed" : "FAILED");
  return result;
}
