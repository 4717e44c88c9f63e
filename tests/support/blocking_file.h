// A name that a plain open-and-read would wait on for ever: a FIFO that no
// program writes (POSIX), a named pipe whose server never writes
// (Windows). For tests that such a name, given as an image, is refused at
// once; Release() lets a reader that got stuck on it go on, so that a
// regression fails a test instead of hanging the suite.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class BlockingFile {
 public:
  // The FIFO is made at fifoPath (POSIX); Windows names a pipe of its own.
  explicit BlockingFile(const std::string& fifoPath);
  ~BlockingFile();
  BlockingFile(const BlockingFile&) = delete;
  BlockingFile& operator=(const BlockingFile&) = delete;

  bool Made() const { return m_made; }
  const std::string& Path() const { return m_path; }
  // Ends whatever waits on the name: its open and its reads return.
  void Release();

 private:
  std::string m_path;
  bool m_made = false;
  intptr_t m_server = -1;  // Windows: the pipe's server end
};

// Calls release after boundMs unless destroyed first: the watchdog that
// turns a hang into a failure with a reason.
class ReleaseAfter {
 public:
  ReleaseAfter(BlockingFile& file, int boundMs);
  ~ReleaseAfter();
  ReleaseAfter(const ReleaseAfter&) = delete;
  ReleaseAfter& operator=(const ReleaseAfter&) = delete;
  bool Fired() const { return m_fired; }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};
