// A small file object: the image and the log are each one of these,
// opened by the update command and closed by whoever ends the update.
//
// An image is read whole when it is opened and every later read comes from
// that copy: what is checked, confirmed, written and read back is the file
// as it was at that moment, whatever another program does to it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/host_system.h"

class BinaryFile {
 public:
  enum class Mode { Read, CreateWrite };

  // Firmware images are a few hundred KiB; a file far larger is not one,
  // and is refused rather than read into memory.
  static constexpr uint64_t kMaxReadBytes = 16u << 20;

  BinaryFile() = default;
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Opens path; an existing file is emptied in CreateWrite mode. Returns
  // false (and keeps the reason in LastError) when it cannot.
  bool Open(const std::string& path, Mode mode);
  // Opens path for reading as an image is opened, but refuses more than
  // maxBytes with tooLarge as the reason: for small files beside an image.
  bool OpenSmall(const std::string& path, uint64_t maxBytes, const std::string& tooLarge);
  void Close();
  bool IsOpen() const;

  bool Seek(uint64_t offset);
  // The file's length (for an image, when it was opened); false (with
  // LastError) when it cannot be told.
  bool Size(uint64_t* size);
  // Returns the bytes read (fewer at the end of the file), or -1 on error.
  int64_t Read(void* buffer, size_t count);
  // The SHA-256 of an image's bytes as they were read when it was opened;
  // empty when no image is open.
  std::string ContentsSha256() const;
  // Hands use the bytes read when the file was opened (nothing when no
  // file is open for reading), under the file's lock.
  void UseContents(const std::function<void(const uint8_t* data, size_t size)>& use) const;
  bool Write(const void* data, size_t count);

  const std::string& Path() const { return m_path; }
  const std::string& LastError() const { return m_lastError; }
  // The last Open found something it does not take at the path and left
  // it alone: for reading, neither a regular file nor a folder (a FIFO, a
  // device); for CreateWrite, anything but a file of its own (a link, a
  // device).
  bool Refused() const { return m_refused; }

 private:
  bool Open(const std::string& path, Mode mode, uint64_t maxBytes, const std::string& tooLarge);
  bool LoadWhole(HostFile& file, uint64_t maxBytes, const std::string& tooLarge);

  mutable std::mutex m_mutex;
  std::unique_ptr<HostFile> m_writer;  // CreateWrite only
  bool m_loaded = false;
  std::vector<uint8_t> m_contents;  // Read only
  uint64_t m_position = 0;
  std::string m_path;
  std::string m_lastError;
  bool m_refused = false;
};
