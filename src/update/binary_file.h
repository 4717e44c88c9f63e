// A small file object: the image and the log are each one of these,
// opened by the update command and closed by whoever ends the update.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class BinaryFile {
 public:
  enum class Mode { Read, CreateWrite };

  BinaryFile() = default;
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Opens path; an existing file is emptied in CreateWrite mode. Returns
  // false (and keeps errno's text in LastError) when it cannot.
  bool Open(const std::string& path, Mode mode);
  void Close();
  bool IsOpen() const;

  bool Seek(uint64_t offset);
  // The file's length now; false (with LastError) when it cannot be told.
  bool Size(uint64_t* size);
  // Returns the bytes read (fewer at the end of the file), or -1 on error.
  ssize_t Read(void* buffer, size_t count);
  bool Write(const void* data, size_t count);

  const std::string& Path() const { return m_path; }
  const std::string& LastError() const { return m_lastError; }

 private:
  mutable std::mutex m_mutex;
  int m_fd = -1;
  std::string m_path;
  std::string m_lastError;
};
