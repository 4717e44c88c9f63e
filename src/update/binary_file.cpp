#include "update/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

BinaryFile::~BinaryFile() {
  Close();
}

bool BinaryFile::Open(const std::string& path, Mode mode) {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  const int flags = mode == Mode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  m_fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  m_path = path;
  if (m_fd < 0) {
    m_lastError = std::strerror(errno);
    return false;
  }
  // A folder or a device node opens for reading too, but is no image: a
  // folder fails every read, a device may never end.
  struct stat status {};
  if (mode == Mode::Read && (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    m_lastError = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  m_lastError.clear();
  return true;
}

void BinaryFile::Close() {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool BinaryFile::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0;
}

bool BinaryFile::Seek(uint64_t offset) {
  std::lock_guard lock(m_mutex);
  if (m_fd < 0) return false;
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m_lastError = std::strerror(errno);
    return false;
  }
  return true;
}

bool BinaryFile::Size(uint64_t* size) {
  std::lock_guard lock(m_mutex);
  struct stat status {};
  if (m_fd < 0 || fstat(m_fd, &status) != 0) {
    m_lastError = m_fd < 0 ? "the file is not open" : std::strerror(errno);
    return false;
  }
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

ssize_t BinaryFile::Read(void* buffer, size_t count) {
  std::lock_guard lock(m_mutex);
  if (m_fd < 0) return -1;
  size_t total = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (total < count) {
    const ssize_t n = ::read(m_fd, out + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_lastError = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

bool BinaryFile::Write(const void* data, size_t count) {
  std::lock_guard lock(m_mutex);
  if (m_fd < 0) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t total = 0;
  while (total < count) {
    const ssize_t n = ::write(m_fd, in + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_lastError = std::strerror(errno);
      return false;
    }
    total += static_cast<size_t>(n);
  }
  return true;
}
