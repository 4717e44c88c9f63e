// The platform contract: everything a system provides to the program, in
// one place. A new system implements every required entry below in its own
// folder, src/platform/<system>/, and nothing outside platform/ compiles a
// file of it. Each entry says what it must do and what it returns; an
// entry marked optional says what a system without it returns. Texts are
// UTF-8 on both sides of this line.
//
// A system builds two CMake targets (see platform/linux/CMakeLists.txt):
//   korvex_host       the services of sections 1 and 2, which the core
//                     calls; it links nothing of ours, so the core links it
//                     and dependencies point one way.
//   korvex_<system>   sections 3 and 4 and the HID backend, built over the
//                     core; the front ends link it (alias korvex_front_end).
// The page (platform/web) provides section 1 and the HID backend only; it
// has no children, no console and picks its backend in its own main.
//
// Beside this contract, and for every system alike (nothing to implement):
// platform/diagnostics.h (whether diagnostics show), platform/udev_rule.h
// (the rule's name and install command), platform/installed_location.h
// (where the build installs the programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct InaccessibleDevice;    // device/hid.h
class HidBackend;             // device/hid_backend.h
class DeviceEventSink;        // device/hid_backend.h
struct SimulatedControllers;  // sim/sim_presets.h

// ---- 1. What the core calls: files, folders, language, diagnostics,
// ---- time, threads, waits and names. All required.

// An open file. Closing is destruction.
class HostFile {
 public:
  enum class Kind { Regular, Folder, Other };

  virtual ~HostFile() = default;

  // What the open name turned out to be, and its length now.
  virtual bool Describe(Kind* kind, uint64_t* size, std::string* error) = 0;
  // Reads up to count bytes: the count read, 0 at the end, -1 on error.
  virtual int64_t Read(void* buffer, size_t count, std::string* error) = 0;
  // Writes all of data or fails.
  virtual bool WriteAll(const void* data, size_t count, std::string* error) = 0;
  virtual bool Seek(uint64_t offset, std::string* error) = 0;
  // Returns once what was written is on the disk itself, not only in the
  // system's cache, so that a power cut cannot take it back.
  virtual bool Sync(std::string* error) = 0;
};

// Append: as CreateWrite, but what the file holds is kept and every write
// goes to its end in one piece, also while other openings append to it.
enum class HostFileMode { Read, CreateWrite, Append };

// Opens path; null with the reason in *error when it cannot. Read opens
// only a regular file or a folder, and never waits in the open: a FIFO, a
// device, a pipe or a socket is refused ("it is not a regular file ...")
// before anything is read from it. CreateWrite writes only a regular file
// of the path's own: it follows no symbolic link and opens no device, FIFO
// or file with other hard links (a name planted in a folder others can
// write must not redirect what we write), and it empties the file only
// once that is known. *refused tells such a refusal (either mode) apart
// from the ordinary failures (no permission, ...).
std::unique_ptr<HostFile> HostOpenFile(const std::string& path, HostFileMode mode,
                                       std::string* error, bool* refused = nullptr);

// folder + the system's separator + name.
std::string HostJoinPath(const std::string& folder, const std::string& name);
// The running program's folder; empty when it cannot be told.
std::string HostExecutableDirectory();
std::string HostCurrentDirectory();
// path made absolute against the current folder; path itself when that
// cannot be done.
std::string HostAbsolutePath(const std::string& path);
// Whether a and b reach one and the same existing file, whatever the
// names (another spelling, a symbolic link, a hard link): the same device
// and inode on Linux, the same volume and file index on Windows. False
// when either is missing (a file not made yet is nobody's input) or cannot
// be looked at; opens nothing that could wait (a FIFO, a pipe).
bool HostSameFile(const std::string& a, const std::string& b);
// Whether the system takes file names that differ only in case (ASCII) for
// one file: true on Windows, false on Linux and in the page.
bool HostFileNamesIgnoreCase();
// The user's own folder for the log of a program whose folder is not
// writable or that is installed, created (for the user alone) when
// missing; empty when there is none or it is not the user's own folder.
std::string HostLogFallbackDirectory();
// The user's own folder for downloads that can be fetched again (catalog
// images), created for the user alone when missing; empty when there is
// none or it is not the user's own. Linux: $XDG_CACHE_HOME/korvex-update
// (~/.cache); Windows: %LOCALAPPDATA%\Korvex Update\cache; the page: none.
std::string HostCacheDirectory();
// The settings files (settings.ini), the system's first, then the user's
// own, whose entries win. Either may be missing. Linux:
// <sysconfdir>/korvex-update/settings.ini and
// $XDG_CONFIG_HOME/korvex-update/settings.ini; Windows: %ProgramData% and
// %APPDATA%, each \Korvex Update\settings.ini; the page: none.
std::vector<std::string> HostSettingsFiles();
// Whether path names nothing, a regular file of its own, or anything else
// (a link, a FIFO, a device, a folder); links are not followed and
// nothing is opened.
enum class HostPathKind { Missing, Regular, Other };
HostPathKind HostPathKindAt(const std::string& path);
// The names (not paths) of what folder holds that is or leads to a
// regular file, in no set order; empty when it is missing or unreadable.
// problem, when given, says why a folder that is there could not be
// listed ("it is not a folder", "it cannot be read (Permission denied)");
// it stays empty for a folder that is missing, but not for a link to
// nowhere where the folder belongs. others, when given, gets the names of
// what is there but is no regular file (a folder, a FIFO, a device, a
// link to nowhere), none of it opened.
std::vector<std::string> HostFolderFiles(const std::string& folder, std::string* problem = nullptr,
                                         std::vector<std::string>* others = nullptr);
// The folders whose minisign public keys ("*.pub") are trusted for
// images: the system's (the package's keys) and then the user's own.
// Either may be missing. Linux: <datadir>/korvex-update/keys and
// $XDG_CONFIG_HOME/korvex-update/keys (~/.config when unset); Windows:
// keys beside the programs and %APPDATA%\Korvex Update\keys; the page:
// the keys folder of its site.
std::vector<std::string> HostTrustedKeyFolders();
// Puts from in the place of to in one step, so that a reader finds the old
// file or the new one, never a part; false with *error when it cannot.
bool HostReplaceFile(const std::string& from, const std::string& to, std::string* error);
// Removes a file; nothing is said when it cannot.
void HostRemoveFile(const std::string& path);
// True when the running program is the installed one (it lies where the
// installation put it), whose folder is the system's and not for logs.
bool HostIsInstalledProgram();

// The user's interface language as a Windows language identifier (0x0804
// Simplified Chinese, 0x0409 English): the system's setting on Windows,
// the locale variables in gettext's order on Linux.
uint16_t HostUserUiLanguage();

// Diagnostic lines for a developer: stderr, or the debugger's channel
// (the page: the browser's console). Never fails, never waits.
void HostDebugOutput(const std::string& line);

void HostSleepMs(uint32_t ms);
// Asks for wake-ups from timed waits on this thread as close to their
// time as the system gives; for emulated device latencies. Optional: a
// system without finer timers does nothing (Linux, the page).
void HostUsePreciseTimers();

// Runs routine on a new thread that nobody joins (on this one when no
// thread can be had: the page, whose waits yield to the browser).
void HostStartThread(std::function<void()> routine);

// Something an event loop can wait for: a descriptor on Linux, an event
// handle on Windows.
using HostWaitable = intptr_t;
constexpr HostWaitable kNoWaitable = -1;

// Waits until one of the count waitables is ready or timeoutMs passes, and
// returns a mask of the ready ones (bit i for waitables[i]; at most 32).
// kNoWaitable entries are passed over. Window messages for this thread
// are handled meanwhile where the system has them.
uint32_t HostWaitAny(const HostWaitable* waitables, size_t count, uint32_t timeoutMs);

// A flag that any thread raises and an event loop waits for; each system
// defines its four members (an eventfd, an event, a flag of the page).
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void Raise();
  void Clear();
  HostWaitable Waitable() const { return m_waitable; }

 private:
  HostWaitable m_waitable;
};

// One line naming the system the program runs on ("Linux 6.1.0-13-amd64
// x86_64"), for diagnostics that travel with a problem report.
std::string HostSystemName();

// The machine's name on the network ("bench-3"), for records that come
// from several machines; "unknown" when it cannot be told.
std::string HostMachineName();

// ---- 2. Child processes and interrupts, for the front ends that run
// ---- several updates at once (the station, flash --all). Required on a
// ---- desktop system.

class HostChildProcess {
 public:
  virtual ~HostChildProcess() = default;

  // Ready while the child's standard output (error) has text or has
  // ended; kNoWaitable once its end was read.
  virtual HostWaitable OutputWaitable() const = 0;
  virtual HostWaitable ErrorWaitable() const = 0;
  // Appends what the stream holds now to *text, without waiting. False
  // once the stream has ended.
  virtual bool ReadOutput(std::string* text) = 0;
  virtual bool ReadError(std::string* text) = 0;

  // Waits for the child to end. Its exit code, or -1 with *how saying
  // what ended it otherwise (a signal), or that its end cannot be known.
  virtual int WaitForExit(std::string* how) = 0;

  // Asks the child to end as Ctrl-C would, without waiting for it.
  virtual void AskToEnd() = 0;
  // Ends the child at once; its streams then end.
  virtual void ForceEnd() = 0;
};

// Why this system cannot run children yet; empty where it can (the entries
// below are then never called). A system without children and without
// the front ends that start them (the page) leaves this section out.
std::string HostChildrenUnsupported();

// Starts argv[0] with argv, its standard input empty. The child is kept
// out of the terminal's Ctrl-C, which is the parent's to handle; it ends
// by itself. Null with *error saying why when it cannot be started.
std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>& argv,
                                                 std::string* error);

// The running program's own file; empty when it cannot be told.
std::string HostOwnExecutable();

// From now on Ctrl-C (and a polite request to end: SIGTERM, the terminal
// closing with SIGHUP; Ctrl-Break and the console closing on Windows) no
// longer ends the process but makes the returned waitable ready. Shared
// by every front end that ends its work at a safe point of its own.
// Optional: kNoWaitable where that cannot be had.
HostWaitable HostCatchInterrupts();

// How many interrupts came since the last call (0: none); the waitable is
// not ready again until the next one. The terminal closing counts only
// as the first interrupt since HostCatchInterrupts, however often it
// hangs up.
int HostTakeInterrupts();

// ---- 3. The console of a terminal program (the CLI). Required where the
// ---- CLI is built.

// Sets the console up for UTF-8 text (Windows: the output code page, put
// back at exit). Call first in main. Optional: nothing to do on Linux.
void PrepareConsole();

// A write to a pipe nobody reads then fails instead of ending the process
// (SIGPIPE on Linux; Windows has no such signal).
void IgnoreBrokenPipes();

// The program's arguments in UTF-8 (Windows: from the wide command line,
// since argv holds them in the ANSI code page), without the program name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

enum class AnswerRead { Line, End, Interrupted };

// Reads one line from standard input into *line, without its line end.
// Interrupted once interrupt (HostCatchInterrupts' waitable, or
// kNoWaitable) is ready before a whole line came: the interrupt is left
// for HostTakeInterrupts. On Windows a console's Ctrl-C ends the read; a
// pipe's read is not cut short.
AnswerRead ReadAnswerLine(std::string* line, HostWaitable interrupt);

// Whether stderr is a terminal the user watches (a progress bar then), not
// a file or a pipe; on Windows, a console that carries out escape sequences
// (others get plain lines).
bool StderrIsTerminal();

// How many columns wide the terminal that stderr shows is, asked anew at
// each call (its window may have been resized); $COLUMNS, then 80, when
// the system cannot tell.
int StderrColumns();

// Sets the process's locale from the environment (so that the C library's
// texts, strerror's among them, follow the user) and returns the codeset
// the terminal is taken to show: the locale's own; or, when the locale the
// environment names is not installed, the codeset its name gives ("UTF-8"
// of "zh_CN.UTF-8"), empty when it gives none.
std::string AdoptUserLocale();

// ---- 4. What the front ends tell the user and which backend they use.
// ---- Required where a front end is built.

// Shared by every system (platform/access_problems.cpp), nothing to
// implement: "Korvex controller 2dc8:3025": how the messages name a device.
std::string AccessDeviceName(const InaccessibleDevice& device);

// One message for one device, naming the node, the ids and what is wrong;
// for a refused open, the lasting fix follows once (AccessFix).
std::string DescribeAccessProblem(const InaccessibleDevice& device);

// Shared (platform/access_problems.cpp). One message per device, each on
// its own line, then the lasting fix once when any of them was refused;
// empty when none.
std::string DescribeAccessProblems(const std::vector<InaccessibleDevice>& devices);

// The other processes that have devicePath open, as far as this user may
// see them ("also open in steam (pid 1234)"); empty when none or where the
// system does not tell (optional: Windows returns empty). Another
// program's reports can disturb an update.
std::string DescribeOtherHolders(const std::string& devicePath);

// What lets the user at the desk open controllers for good (on Linux the
// udev rule: how to install it, or to apply it when it is installed);
// optional: empty where there is nothing to install (Windows).
std::string AccessFix();

// Said once when the program runs with rights it should not need (on
// Linux: as root through sudo), pointing at AccessFix; empty otherwise
// (optional: Windows returns empty).
std::string ElevatedRunHint();

// The one place where a front end picks its device backend: the built-in
// emulated controllers for --simulate, the system's HID devices otherwise.
// With simulated, its keeper's notices (a state that could not be taken)
// go to *notices.
std::unique_ptr<HidBackend> MakeFrontEndBackend(
    const std::optional<SimulatedControllers>& simulated,
    std::vector<std::string>* notices = nullptr);

// Where the system hands device changes to a window (Windows), a hidden
// window of the calling thread that passes them to a sink. Messages reach
// it while that thread waits in HostWaitAny. Backends whose changes come
// through EventWaitable() need none.
class DeviceEventRoute {
 public:
  virtual ~DeviceEventRoute() = default;
  // Where WM_DEVICECHANGE goes from now on; null drops them.
  virtual void SetSink(DeviceEventSink* sink) = 0;
};

// Optional: null when backend needs no window for its changes (Linux
// always; its changes come through EventWaitable()).
std::unique_ptr<DeviceEventRoute> MakeDeviceEventRoute(HidBackend& backend);

// ---- 5. Fetching from the network, for the maker's catalog. Required
// ---- where a front end fetches (Linux: libcurl; Windows: WinHTTP).

// Fetches url, https:// (or http:// to a loopback address, which the
// caller has checked), into *body. The certificate must verify against
// the system's authorities ($SSL_CERT_FILE names others on Linux); a
// redirect is followed only to the same scheme, host and port; more than
// maxBytes, no connection within 20 s or no byte for 30 s ends it. progress
// (may be empty) hears of the bytes as they come. False with *error in
// the user's words ("HTTP 404", "the certificate of ... does not verify").
bool HostFetchUrl(const std::string& url, uint64_t maxBytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  std::string* body, std::string* error);

// ---- The HID backend. Each system implements HidBackend and HidConnection
// ---- (device/hid_backend.h, where every call is described): enumerate,
// ---- open, one report written, one read with a time-out, and device
// ---- changes through EventWaitable() or a DeviceEventRoute. On Linux
// ---- hidraw + libudev, on Windows SetupDi + HidD, in the page WebHID.
