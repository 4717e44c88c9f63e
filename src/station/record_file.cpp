#include "station/record_file.h"

#include "station/utc_time.h"

namespace {

std::string LastPathPart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A line cut short by a crash or a full disk must not swallow the next
// one: the file is made to end with a line feed before anything is added.
bool EndsWithLineFeed(const std::string& path) {
  std::string error;
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Read, &error);
  HostFile::Kind kind{};
  uint64_t size = 0;
  if (!file || !file->Describe(&kind, &size, &error) || size == 0) return true;
  char last = '\n';
  if (!file->Seek(size - 1, &error) || file->Read(&last, 1, &error) != 1) return true;
  return last == '\n';
}

std::unique_ptr<HostFile> OpenForAppending(const std::string& path, std::string* error,
                                           bool* refused) {
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Append, error, refused);
  if (file && !EndsWithLineFeed(path) && !file->WriteAll("\n", 1, error)) return nullptr;
  return file;
}

}  // namespace

std::string DefaultRecordFolder() {
  return HostLogFallbackDirectory();
}

RecordFile::RecordFile(std::string path) : m_given(std::move(path)) {}

std::string RecordFile::PathFor(std::chrono::system_clock::time_point now) const {
  if (!m_given.empty()) return m_given;
  const std::string folder = DefaultRecordFolder();
  if (folder.empty()) return {};
  return HostJoinPath(folder, "station-" + IsoUtcDay(now) + ".jsonl");
}

bool RecordFile::Open(std::chrono::system_clock::time_point now, std::string* error,
                      std::string* notice) {
  // m_openPath keeps the last file the records went to until another is
  // had: after a full disk the user is still told where they are.
  m_file.reset();
  m_wanted = PathFor(now);
  if (m_wanted.empty()) {
    *error = "there is no folder of the user's for it; give one with --record";
    return false;
  }
  bool refused = false;
  m_file = OpenForAppending(m_wanted, error, &refused);
  if (m_file) {
    m_openPath = m_wanted;
    return true;
  }
  if (!refused) return false;
  // As the update log does: something planted under the name is left
  // alone, and the records go to the user's own folder.
  const std::string why = *error;
  const std::string folder = DefaultRecordFolder();
  const std::string name = LastPathPart(m_wanted);
  if (folder.empty() || name.empty() || name == "." || name == "..") return false;
  const std::string fallback = HostJoinPath(folder, name);
  if (fallback == m_wanted) return false;
  m_file = OpenForAppending(fallback, error, &refused);
  if (!m_file) return false;
  m_openPath = fallback;
  if (notice != nullptr) *notice = m_wanted + ": " + why;
  return true;
}

bool RecordFile::Append(const AttemptRecord& record, std::string* error) {
  const auto now = std::chrono::system_clock::now();
  if (!m_file || (m_given.empty() && PathFor(now) != m_wanted)) {
    std::string notice;
    if (!Open(now, error, &notice)) return false;
  }
  const std::string line = AttemptRecordLine(record);
  if (!m_file->WriteAll(line.data(), line.size(), error) || !m_file->Sync(error)) {
    // Whatever part reached the file ends without a line feed; the next
    // opening starts on a line of its own.
    m_file.reset();
    return false;
  }
  return true;
}
