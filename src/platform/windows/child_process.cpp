// Child processes on Windows: CreateProcessW with anonymous pipes for the
// child's output, each child detached from our console so that Ctrl-C and
// a closing console window reach only us, and in a job that ends it when
// we end, however we end.
//
// An anonymous pipe cannot be waited on, so each stream has a thread that
// blocks in ReadFile, keeps what it read, and raises an event that the
// event loop waits for. Overlapped named pipes would spare the threads but
// need names of their own that another program could take first; two
// threads per controller cost nothing next to an update.
#include "platform/child_process.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/windows/child_process_testing.h"
#include "platform/windows/command_line.h"
#include "platform/windows/utf16.h"

namespace {

// The reader (1 stdout, 2 stderr) whose thread start a test makes fail.
std::atomic<int> g_failReaderStart{0};

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE Get() const { return m_handle; }
  HANDLE* Out() {
    Reset();
    return &m_handle;
  }
  HANDLE Release() {
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  void Reset() {
    if (m_handle != nullptr) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// One stream of the child: what its thread has read and not yet taken.
class PipeReader {
 public:
  PipeReader(HANDLE readEnd, HANDLE ready) : m_pipe(readEnd), m_ready(ready) {}
  ~PipeReader() {
    if (m_thread.joinable()) m_thread.join();
  }

  // which: 1 for the child's standard output, 2 for its standard error.
  bool Start(int which, std::string* error) {
    try {
      if (g_failReaderStart.load() == which) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      m_thread = std::thread([this] { Run(); });
      return true;
    } catch (const std::system_error& e) {
      *error = std::string("cannot start a thread to read the child's output: ") + e.what();
      return false;
    }
  }

  HostWaitable Waitable() const {
    return m_taken ? kNoWaitable : reinterpret_cast<HostWaitable>(m_ready.Get());
  }

  bool Take(std::string* text) {
    if (m_taken) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    text->append(m_buffer);
    m_buffer.clear();
    if (m_ended) {
      m_taken = true;
      return false;
    }
    ResetEvent(m_ready.Get());
    return true;
  }

 private:
  void Run() {
    char chunk[4096];
    for (;;) {
      DWORD got = 0;
      const bool read = ReadFile(m_pipe.Get(), chunk, sizeof chunk, &got, nullptr) != 0;
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!read) {
        // ERROR_BROKEN_PIPE once the child and its handles are gone; any
        // other error ends the stream just as well.
        m_ended = true;
        SetEvent(m_ready.Get());
        return;
      }
      if (got == 0) continue;  // a zero-length write, not the end
      m_buffer.append(chunk, got);
      SetEvent(m_ready.Get());
    }
  }

  Handle m_pipe;
  Handle m_ready;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_buffer;
  bool m_ended = false;
  bool m_taken = false;  // touched by the owner's thread only
};

// The exit code ForceEnd gives: an NTSTATUS error with the customer bit,
// which no system status and none of our exit codes is.
constexpr DWORD kForcedEndCode = 0xE0000001u;

// Exit codes that are NTSTATUS errors mean the process did not end itself.
std::string DescribeAbnormalEnd(DWORD code) {
  if ((code & 0xC0000000u) != 0xC0000000u) return {};
  if (code == kForcedEndCode) return "ended by force (TerminateProcess)";
  const char* name = nullptr;
  switch (code) {
    case 0xC0000005u:
      name = "access violation";
      break;
    case 0xC000001Du:
      name = "illegal instruction";
      break;
    case 0xC0000094u:
      name = "integer division by zero";
      break;
    case 0xC00000FDu:
      name = "stack overflow";
      break;
    case 0xC000013Au:
      name = "Ctrl-C";
      break;
    case 0xC0000374u:
      name = "heap corruption";
      break;
    case 0xC0000409u:
      name = "fast fail";
      break;
    default:
      break;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return std::string("ended by exception ") + hex + (name ? std::string(" (") + name + ")" : "");
}

class WindowsChild : public HostChildProcess {
 public:
  WindowsChild(HANDLE process, std::unique_ptr<PipeReader> out, std::unique_ptr<PipeReader> err)
      : m_process(process), m_out(std::move(out)), m_err(std::move(err)) {}
  ~WindowsChild() override {
    // The child ends by itself; its readers end with its pipes.
    WaitForSingleObject(m_process.Get(), INFINITE);
  }

  HostWaitable OutputWaitable() const override { return m_out->Waitable(); }
  HostWaitable ErrorWaitable() const override { return m_err->Waitable(); }
  bool ReadOutput(std::string* text) override { return m_out->Take(text); }
  bool ReadError(std::string* text) override { return m_err->Take(text); }

  int WaitForExit(std::string* how) override {
    DWORD code = 0;
    if (WaitForSingleObject(m_process.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(m_process.Get(), &code)) {
      *how = "ended in an unknown way (" + SystemErrorText(GetLastError()) + ")";
      return -1;
    }
    const std::string abnormal = DescribeAbnormalEnd(code);
    if (!abnormal.empty()) {
      *how = abnormal;
      return -1;
    }
    return static_cast<int>(code);
  }

  // There is no polite way: the child is detached from every console
  // (see HostStartChild), and GenerateConsoleCtrlEvent reaches only
  // processes on the caller's console, so no Ctrl-C or Ctrl-Break can be
  // sent to it. The caller follows with ForceEnd after its grace period.
  void AskToEnd() override {}

  // TerminateProcess ends the child and closes its handles, so its pipes
  // break and both readers end. The code is one no program of ours exits
  // with (an NTSTATUS error of the customer range), so WaitForExit tells a
  // forced end from the child's own failure, as a SIGKILL is told on Linux.
  // A child that has already ended keeps its own code (the call fails).
  void ForceEnd() override { TerminateProcess(m_process.Get(), kForcedEndCode); }

 private:
  Handle m_process;
  std::unique_ptr<PipeReader> m_out;
  std::unique_ptr<PipeReader> m_err;
};

// A pipe whose write end the child inherits; ours stays with us.
bool MakePipe(Handle* ourEnd, Handle* childEnd, std::string* error) {
  if (!CreatePipe(ourEnd->Out(), childEnd->Out(), nullptr, 0) ||
      !SetHandleInformation(childEnd->Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    *error = "cannot make a pipe: " + SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

std::unique_ptr<PipeReader> MakeReader(Handle* ourEnd, std::string* error) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (ready.Get() == nullptr) {
    *error = "cannot make an event: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<PipeReader>(ourEnd->Release(), ready.Release());
}

// One count per interrupt: each makes the waitable ready once, and the
// HostWaitAny that reports it takes that count, so a second interrupt
// makes it ready again (a manual-reset event would stay ready after the
// first, and a second could not be told from it).
HANDLE g_interrupted = nullptr;
std::atomic<int> g_interruptCount{0};
// How long a closing console is held open for the event loop (below).
constexpr DWORD kCloseHoldMs = 10000;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ++g_interruptCount;
      ReleaseSemaphore(g_interrupted, 1, nullptr);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Counts as two: the first interrupt and the second, which stops
      // waiting, since nobody is left to press Ctrl-C again. The system
      // ends the process as soon as this returns (or at its own limit, 5 s
      // for a closing console), and the detached children would run on
      // unwatched: the handler holds on so that the event loop, on its own
      // thread, can end the children and finish, which ends us sooner.
      g_interruptCount += 2;
      ReleaseSemaphore(g_interrupted, 2, nullptr);
      Sleep(kCloseHoldMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// Every child is put in this job. Its only handle is ours (never
// inherited), and the system closes it when this process ends, by a
// crash or TerminateProcess too: the job then ends the children, so that
// no update runs on unwatched and unrecorded. Null when the system gives
// none; the children then merely run as before.
std::mutex g_jobMutex;
HANDLE g_job = nullptr;

HANDLE ChildJob() {
  std::lock_guard<std::mutex> lock(g_jobMutex);
  if (g_job != nullptr) return g_job;
  HANDLE made = CreateJobObjectW(nullptr, nullptr);
  if (made == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(made);
    return nullptr;
  }
  g_job = made;
  return g_job;
}

}  // namespace

void* ChildJobForTest() {
  return ChildJob();
}

void CloseChildJobForTest() {
  std::lock_guard<std::mutex> lock(g_jobMutex);
  if (g_job != nullptr) CloseHandle(g_job);
  g_job = nullptr;
}

void FailChildReaderStartForTest(int which) {
  g_failReaderStart = which;
}

std::string HostChildrenUnsupported() {
  return {};
}

std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>& argv,
                                                 std::string* error) {
  std::wstring commandLine = BuildCommandLine(argv, error);
  if (commandLine.empty()) return nullptr;
  const std::wstring program = Widen(argv[0]);

  // The readers are declared before the pipes' write ends, so on every
  // way out the write ends (ours, until the child has its copies) close
  // first, and a reader that is joined then is at the end of its pipe.
  std::unique_ptr<PipeReader> out, err;
  Handle outOurs, outChild, errOurs, errChild;
  if (!MakePipe(&outOurs, &outChild, error) || !MakePipe(&errOurs, &errChild, error)) {
    return nullptr;
  }
  // Both readers run before the child exists. When one cannot be had,
  // nothing has been started that a join could wait for: the other reader
  // ends as the write ends close (above); the child is never started.
  out = MakeReader(&outOurs, error);
  err = out ? MakeReader(&errOurs, error) : nullptr;
  if (!err) return nullptr;
  if (!out->Start(1, error) || !err->Start(2, error)) return nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
  if (input.Get() == nullptr) {
    *error = "cannot open NUL: " + SystemErrorText(GetLastError());
    return nullptr;
  }

  // Only these three handles go to the child, whatever else of ours is
  // inheritable at that moment.
  HANDLE inherited[] = {input.Get(), outChild.Get(), errChild.Get()};
  SIZE_T attributesSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<char> attributesMemory(attributesSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesMemory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize)) {
    *error = "cannot prepare the child's handles: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);
  if (!listed) {
    *error = "cannot prepare the child's handles: " + SystemErrorText(GetLastError());
    DeleteProcThreadAttributeList(attributes);
    return nullptr;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.Get();
  startup.StartupInfo.hStdOutput = outChild.Get();
  startup.StartupInfo.hStdError = errChild.Get();
  startup.lpAttributeList = attributes;
  // Detached: no console of its own (all three streams are ours) and none
  // of ours, so the console's Ctrl-C, Ctrl-Break and closing reach only
  // us, and the child ends by itself. Its own group keeps it out of
  // control events sent to ours as well.
  // Suspended until it is in the job, so that nothing of it runs outside.
  const DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  PROCESS_INFORMATION started{};
  const bool created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD createError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  // Ours closed, the child's pipes end when the child does.
  outChild.Reset();
  errChild.Reset();
  input.Reset();
  if (!created) {
    *error = "cannot start " + argv[0] + ": " + SystemErrorText(createError);
    return nullptr;
  }
  if (HANDLE job = ChildJob()) AssignProcessToJobObject(job, started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  return std::make_unique<WindowsChild>(started.hProcess, std::move(out), std::move(err));
}

std::string HostOwnExecutable() {
  // Long paths exceed MAX_PATH; the buffer grows until the name fits (at
  // most 32767 characters, which the last size holds).
  for (DWORD size = MAX_PATH; size < 2 * 32768; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) return Narrow(path.data(), length);
  }
  return {};
}

HostWaitable HostCatchInterrupts() {
  if (g_interrupted == nullptr) {
    g_interrupted = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    if (g_interrupted == nullptr) return kNoWaitable;
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
      CloseHandle(g_interrupted);
      g_interrupted = nullptr;
      return kNoWaitable;
    }
  }
  return reinterpret_cast<HostWaitable>(g_interrupted);
}

int HostTakeInterrupts() {
  if (g_interrupted == nullptr) return 0;
  // The count is the truth; the semaphore only wakes the loop, and a wait
  // may have taken some of it already. Drained first: an interrupt after
  // that raises both again, at worst one wake-up that finds nothing.
  while (WaitForSingleObject(g_interrupted, 0) == WAIT_OBJECT_0) {
  }
  return g_interruptCount.exchange(0);
}
