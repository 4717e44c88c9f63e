/*
 * Provides a path that holds up its reader: a named pipe nobody writes to on Windows, a FIFO
 * without a writer elsewhere. Release lets the reader go on, and ReleaseAfter calls it from a
 * thread once a time limit passes, so a stuck test still ends.
 */
#include "support/blocking_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>

#ifdef _WIN32

BlockingFile::BlockingFile(const std::string&) {
  static std::atomic<unsigned> counter{0};
  m_path = "\\\\.\\pipe\\korvex-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
  const std::wstring wide(m_path.begin(), m_path.end());  // ASCII
  const HANDLE server =
      CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  m_made = server != INVALID_HANDLE_VALUE;
  if (m_made) m_server = reinterpret_cast<intptr_t>(server);
}

BlockingFile::~BlockingFile() {
  Release();
}

void BlockingFile::Release() {
  // The destructor calls this again after an earlier Release; -1 marks the handle as closed.
  if (m_server == -1) return;
  const HANDLE server = reinterpret_cast<HANDLE>(m_server);
  DisconnectNamedPipe(server);
  CloseHandle(server);
  m_server = -1;
}

#else

BlockingFile::BlockingFile(const std::string& fifoPath) {
  m_path = fifoPath;
  m_made = mkfifo(m_path.c_str(), 0600) == 0;
}

BlockingFile::~BlockingFile() {
  if (m_made) unlink(m_path.c_str());
}

// A writer that comes and goes: a reader held in its open goes on, and
// then reads the end of the file.
void BlockingFile::Release() {
  if (!m_made) return;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Without a reader this non-blocking open fails at once, so it is repeated for about 200 ms to
    // catch one that arrives late.
    const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    usleep(10 * 1000);
  }
}

#endif

ReleaseAfter::ReleaseAfter(BlockingFile& file, int boundMs)
    : m_thread([this, &file, boundMs] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!m_done) {
          if (std::chrono::steady_clock::now() >= deadline) {
            m_fired = true;
            file.Release();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }) {}

ReleaseAfter::~ReleaseAfter() {
  // The thread uses this object and the file, so both must outlive it.
  m_done = true;
  m_thread.join();
}
