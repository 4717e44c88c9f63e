// What the program needs from the operating system beyond standard C++:
// files, its own folder, the user's folders, threads, sleeping, wake-up
// signals and diagnostics. The core calls only these; each system
// implements them in src/platform/<system>/. Texts are UTF-8 on both
// sides of this line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
// Whether path names nothing, a regular file of its own, or anything else
// (a link, a FIFO, a device, a folder); links are not followed and
// nothing is opened.
enum class HostPathKind { Missing, Regular, Other };
HostPathKind HostPathKindAt(const std::string& path);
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

// Diagnostic lines for a developer: stderr, or the debugger's channel.
void HostDebugOutput(const std::string& line);

void HostSleepMs(uint32_t ms);
// Asks for wake-ups from timed waits on this thread as close to their
// time as the system gives; for emulated device latencies.
void HostUsePreciseTimers();

// Runs routine on a new thread that nobody joins (on this one when no
// thread can be had).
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

// A flag that any thread raises and an event loop waits for.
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
