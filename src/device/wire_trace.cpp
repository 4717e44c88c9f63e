#include "device/wire_trace.h"

#include <cstdio>

#include "device/system_name.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// Paths and system names are the only free texts in a trace.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast, 0xC3 would be negative and print as ffffffc3
    // instead of 00c3.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x80) {
      // Bytes outside ASCII as Latin-1, so the line is valid JSON whatever
      // the name's encoding; a name is only for reading.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string Id(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

namespace {

constexpr char kHeaderStart[] = "{\"trace\":\"korvex-update\"";

// Whether path is missing, empty or begins as our traces do: the only
// files a new trace may empty.
bool MayBeWrittenOver(const std::string& path) {
  std::string ignored;
  const std::unique_ptr<HostFile> old = HostOpenFile(path, HostFileMode::Read, &ignored);
  // What cannot be read is left to the opening for writing to judge.
  if (!old) return true;
  HostFile::Kind kind;
  uint64_t size = 0;
  if (!old->Describe(&kind, &size, &ignored) || kind != HostFile::Kind::Regular) return true;
  char head[sizeof kHeaderStart - 1];
  size_t got = 0;
  while (got < sizeof head) {
    const int64_t n = old->Read(head + got, sizeof head - got, &ignored);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == 0 || std::string(head, got) == std::string(kHeaderStart, sizeof head);
}

}  // namespace

bool WireTrace::HoldsOtherThanATrace(const std::string& path) {
  return !MayBeWrittenOver(path);
}

std::string WireTrace::WriteOverRefusal() {
  return "it holds something that is not a trace of korvex-update, and it was left as it was. "
         "Give '--trace' a new file (or an earlier trace to replace).";
}

std::unique_ptr<WireTrace> WireTrace::Create(const std::string& path, std::string* error) {
  if (!MayBeWrittenOver(path)) {
    *error = WriteOverRefusal();
    return nullptr;
  }
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::CreateWrite, error);
  if (!file) return nullptr;
  return std::make_unique<WireTrace>(std::move(file));
}

WireTrace::WireTrace(std::unique_ptr<HostFile> file)
    : m_file(std::move(file)), m_start(std::chrono::steady_clock::now()) {}

void WireTrace::WriteHeaderLocked(const HidDeviceInfo* device) {
  std::string line =
      std::string(kHeaderStart) +
      ",\"format\":1,\"version\":\"" KORVEX_VERSION "\",\"system\":" + Quoted(HostSystemName());
  if (device != nullptr) {
    line += ",\"path\":" + Quoted(device->path) + ",\"vendor\":\"" + Id(device->vendorId) +
            "\",\"product\":\"" + Id(device->productId) + "\"";
  }
  line += "}\n";
  m_headerWritten = true;
  std::string error;
  if (!m_file->WriteAll(line.data(), line.size(), &error)) {
    m_broken = true;
    m_brokenReason = error;
  }
}

void WireTrace::WriteLine(const std::string& body) {
  std::lock_guard lock(m_mutex);
  if (m_broken) return;
  // Something was logged before any connection was opened, such as an arrival; the header then
  // names no device, and Opened adds an open line later.
  if (!m_headerWritten) WriteHeaderLocked(nullptr);
  // Taken under the lock, so the times in the file never run backwards.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - m_start)
                      .count();
  const std::string line = "{\"t\":" + std::to_string(us) + "," + body + "}\n";
  std::string error;
  // Tested again because the header just above may have failed.
  if (!m_broken && !m_file->WriteAll(line.data(), line.size(), &error)) {
    m_broken = true;
    m_brokenReason = error;
  }
}

void WireTrace::Opened(const HidDeviceInfo& device) {
  {
    std::lock_guard lock(m_mutex);
    if (m_broken) return;
    if (!m_headerWritten) {
      WriteHeaderLocked(&device);
      m_lastPath = device.path;
      return;
    }
    // Opening the same path again, as for separate read and write connections, adds nothing. Paths
    // A, B, A give the header and two open lines.
    if (device.path == m_lastPath) return;
    m_lastPath = device.path;
  }
  // WriteLine takes the mutex itself and std::mutex is not recursive, so the block above has to
  // release it first.
  WriteLine("\"event\":\"open\",\"path\":" + Quoted(device.path) + ",\"vendor\":\"" +
            Id(device.vendorId) + "\",\"product\":\"" + Id(device.productId) + "\"");
}

void WireTrace::Sent(const uint8_t* payload, size_t length) {
  WriteLine("\"dir\":\"out\",\"data\":\"" + Hex(payload, length) + "\"");
}

void WireTrace::Received(const uint8_t* payload, size_t length) {
  WriteLine("\"dir\":\"in\",\"data\":\"" + Hex(payload, length) + "\"");
}

void WireTrace::FailedWrite(const uint8_t* payload, size_t length) {
  WriteLine("\"event\":\"write-error\",\"data\":\"" + Hex(payload, length) + "\"");
}

void WireTrace::Event(const char* kind, const std::string& detailKey, int64_t detail) {
  std::string body = std::string("\"event\":\"") + kind + "\"";
  // Event("timeout", "ms", 200) gives "event":"timeout","ms":200. Neither kind nor detailKey is
  // escaped, so both must be plain text.
  if (!detailKey.empty()) body += ",\"" + detailKey + "\":" + std::to_string(detail);
  WriteLine(body);
}

bool WireTrace::Broken() const {
  std::lock_guard lock(m_mutex);
  return m_broken;
}

std::string WireTrace::BrokenReason() const {
  std::lock_guard lock(m_mutex);
  return m_brokenReason;
}
