#include "update/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

BinaryFile::~BinaryFile() {
  Close();
}

bool BinaryFile::Open(const std::string& path, Mode mode) {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_loaded = false;
  m_contents.clear();
  m_position = 0;
  m_path = path;
  const int flags = mode == Mode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    m_lastError = std::strerror(errno);
    return false;
  }
  if (mode == Mode::CreateWrite) {
    m_fd = fd;
    m_lastError.clear();
    return true;
  }
  const bool loaded = LoadWhole(fd);
  ::close(fd);
  if (!loaded) {
    m_contents.clear();
    return false;
  }
  m_loaded = true;
  m_lastError.clear();
  return true;
}

bool BinaryFile::LoadWhole(int fd) {
  // A folder or a device node opens for reading too, but is no image: a
  // folder fails every read, a device may never end.
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    m_lastError = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    m_lastError = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
    return false;
  }
  const auto tooLarge = [this] {
    m_lastError = "it is larger than 16 MiB, far larger than any firmware image";
    return false;
  };
  if (static_cast<uint64_t>(status.st_size) > kMaxReadBytes) return tooLarge();
  // Read to the end rather than trusting the size: the file may be growing.
  m_contents.resize(static_cast<size_t>(status.st_size) + 1);
  size_t total = 0;
  for (;;) {
    if (total == m_contents.size()) {
      if (total > kMaxReadBytes) return tooLarge();
      m_contents.resize(std::min<size_t>(total * 2 + 4096, kMaxReadBytes + 1));
    }
    const ssize_t n = ::read(fd, m_contents.data() + total, m_contents.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_lastError = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (total > kMaxReadBytes) return tooLarge();
  m_contents.resize(total);
  return true;
}

void BinaryFile::Close() {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_loaded = false;
  m_contents.clear();
  m_contents.shrink_to_fit();
}

bool BinaryFile::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0 || m_loaded;
}

bool BinaryFile::Seek(uint64_t offset) {
  std::lock_guard lock(m_mutex);
  if (m_loaded) {
    m_position = offset;  // past the end, reads return nothing
    return true;
  }
  if (m_fd < 0) return false;
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m_lastError = std::strerror(errno);
    return false;
  }
  return true;
}

bool BinaryFile::Size(uint64_t* size) {
  std::lock_guard lock(m_mutex);
  if (m_loaded) {
    *size = m_contents.size();
    return true;
  }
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
  if (!m_loaded) {
    m_lastError = "the file is not open for reading";
    return -1;
  }
  if (m_position >= m_contents.size()) return 0;
  const size_t got = std::min<uint64_t>(count, m_contents.size() - m_position);
  std::memcpy(buffer, m_contents.data() + m_position, got);
  m_position += got;
  return static_cast<ssize_t>(got);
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
