#include "update/binary_file.h"

#include <algorithm>
#include <cstring>

#include "update/sha256.h"

BinaryFile::~BinaryFile() {
  Close();
}

bool BinaryFile::Open(const std::string& path, Mode mode) {
  return Open(path, mode, kMaxReadBytes,
              "it is larger than 16 MiB, far larger than any firmware image");
}

bool BinaryFile::OpenSmall(const std::string& path, uint64_t maxBytes,
                           const std::string& tooLarge) {
  return Open(path, Mode::Read, maxBytes, tooLarge);
}

bool BinaryFile::Open(const std::string& path, Mode mode, uint64_t maxBytes,
                      const std::string& tooLarge) {
  std::lock_guard lock(m_mutex);
  m_writer.reset();
  m_loaded = false;
  m_contents.clear();
  m_position = 0;
  m_path = path;
  std::unique_ptr<HostFile> file =
      HostOpenFile(path, mode == Mode::Read ? HostFileMode::Read : HostFileMode::CreateWrite,
                   &m_lastError, &m_refused);
  if (!file) return false;
  if (mode == Mode::CreateWrite) {
    m_writer = std::move(file);
    m_lastError.clear();
    return true;
  }
  if (!LoadWhole(*file, maxBytes, tooLarge)) {
    m_contents.clear();
    return false;
  }
  m_loaded = true;
  m_lastError.clear();
  return true;
}

bool BinaryFile::LoadWhole(HostFile& file, uint64_t maxBytes, const std::string& tooLarge) {
  // A folder or a device node opens for reading too, but is no image: a
  // folder fails every read, a device may never end.
  HostFile::Kind kind = HostFile::Kind::Other;
  uint64_t size = 0;
  if (!file.Describe(&kind, &size, &m_lastError)) return false;
  if (kind != HostFile::Kind::Regular) {
    m_lastError = kind == HostFile::Kind::Folder ? "it is a folder" : "it is not a regular file";
    return false;
  }
  const auto refuseSize = [this, &tooLarge] {
    m_lastError = tooLarge;
    return false;
  };
  if (size > maxBytes) return refuseSize();
  // Read to the end rather than trusting the size: the file may be growing.
  m_contents.resize(static_cast<size_t>(size) + 1);
  size_t total = 0;
  for (;;) {
    if (total == m_contents.size()) {
      if (total > maxBytes) return refuseSize();
      m_contents.resize(std::min<size_t>(total * 2 + 4096, maxBytes + 1));
    }
    const int64_t n = file.Read(m_contents.data() + total, m_contents.size() - total, &m_lastError);
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (total > maxBytes) return refuseSize();
  m_contents.resize(total);
  return true;
}

void BinaryFile::Close() {
  std::lock_guard lock(m_mutex);
  m_writer.reset();
  m_loaded = false;
  m_contents.clear();
  // clear() alone keeps the capacity, which can be 16 MiB or so.
  m_contents.shrink_to_fit();
}

bool BinaryFile::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_writer != nullptr || m_loaded;
}

bool BinaryFile::Seek(uint64_t offset) {
  std::lock_guard lock(m_mutex);
  if (m_loaded) {
    m_position = offset;  // past the end, reads return nothing
    return true;
  }
  return m_writer != nullptr && m_writer->Seek(offset, &m_lastError);
}

bool BinaryFile::Size(uint64_t* size) {
  std::lock_guard lock(m_mutex);
  if (m_loaded) {
    *size = m_contents.size();
    return true;
  }
  if (!m_writer) {
    m_lastError = "the file is not open";
    return false;
  }
  HostFile::Kind kind = HostFile::Kind::Other;
  return m_writer->Describe(&kind, size, &m_lastError);
}

int64_t BinaryFile::Read(void* buffer, size_t count) {
  std::lock_guard lock(m_mutex);
  if (!m_loaded) {
    m_lastError = "the file is not open for reading";
    return -1;
  }
  // Tested first because a position past the end would make the subtraction below wrap. With 100
  // bytes held and position 90, a request for 20 copies 10.
  if (m_position >= m_contents.size()) return 0;
  const size_t got = std::min<uint64_t>(count, m_contents.size() - m_position);
  std::memcpy(buffer, m_contents.data() + m_position, got);
  m_position += got;
  return static_cast<int64_t>(got);
}

std::string BinaryFile::ContentsSha256() const {
  std::lock_guard lock(m_mutex);
  if (!m_loaded) return {};
  return Sha256Hex(m_contents.data(), m_contents.size());
}

void BinaryFile::UseContents(
    const std::function<void(const uint8_t* data, size_t size)>& use) const {
  std::lock_guard lock(m_mutex);
  if (!m_loaded) return;
  use(m_contents.data(), m_contents.size());
}

bool BinaryFile::Write(const void* data, size_t count) {
  std::lock_guard lock(m_mutex);
  return m_writer != nullptr && m_writer->WriteAll(data, count, &m_lastError);
}
