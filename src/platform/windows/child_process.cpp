// Child processes on Windows: CreateProcessW with anonymous pipes for the
// child's output, each child detached from our console so that Ctrl-C and
// a closing console window reach only us.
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

#include "platform/windows/command_line.h"
#include "platform/windows/utf16.h"

namespace {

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

  bool Start(std::string* error) {
    try {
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

// Exit codes that are NTSTATUS errors mean the process did not end itself.
std::string DescribeAbnormalEnd(DWORD code) {
  if ((code & 0xC0000000u) != 0xC0000000u) return {};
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

HANDLE g_interrupted = nullptr;
std::atomic<int> g_interruptCount{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // For a closing console the system ends us once this returns; the
      // children, detached from the console, still run to their own ends.
      ++g_interruptCount;
      SetEvent(g_interrupted);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::string HostChildrenUnsupported() {
  return {};
}

std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>& argv,
                                                 std::string* error) {
  std::wstring commandLine = BuildCommandLine(argv, error);
  if (commandLine.empty()) return nullptr;
  const std::wstring program = Widen(argv[0]);

  Handle outOurs, outChild, errOurs, errChild;
  if (!MakePipe(&outOurs, &outChild, error) || !MakePipe(&errOurs, &errChild, error)) {
    return nullptr;
  }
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
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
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
  CloseHandle(started.hThread);
  Handle process(started.hProcess);

  std::unique_ptr<PipeReader> out = MakeReader(&outOurs, error);
  std::unique_ptr<PipeReader> err = out ? MakeReader(&errOurs, error) : nullptr;
  if (!err || !out->Start(error) || !err->Start(error)) {
    // It runs, but we cannot follow it: its pipes break as ours close,
    // and it ends by itself.
    *error = "started " + argv[0] + " but cannot read its output: " + *error;
    return nullptr;
  }
  return std::make_unique<WindowsChild>(process.Release(), std::move(out), std::move(err));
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
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
  // Reset first: an interrupt after this sets the event again.
  ResetEvent(g_interrupted);
  return g_interruptCount.exchange(0);
}
