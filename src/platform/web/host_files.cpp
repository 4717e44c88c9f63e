// Files in a page: a flat store in memory. The image the user picks is put
// here by the page, and the log is read back from here for its download;
// nothing reaches the user's disk except through the browser's own
// download. Names are plain ("1.txt", "firmware.dat") under one folder "/".
// A file the page did not read is kept by its size alone (PutUnreadFile).
#include <map>
#include <memory>
#include <vector>

#include "device/host_system.h"
#include "platform/web/memory_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct StoredFile {
  std::shared_ptr<Bytes> bytes;  // null for a file not read
  uint64_t unreadSize = 0;
  std::string problem;  // why a file not read could not be
};

std::map<std::string, StoredFile>& Store() {
  static std::map<std::string, StoredFile> files;
  return files;
}

std::string Normalised(const std::string& path) {
  return path.size() > 1 && path[0] == '/' ? path.substr(1) : path;
}

class MemoryFile : public HostFile {
 public:
  explicit MemoryFile(std::shared_ptr<Bytes> bytes) : m_bytes(std::move(bytes)) {}

  bool Describe(Kind* kind, uint64_t* size, std::string*) override {
    *kind = Kind::Regular;
    *size = m_bytes->size();
    return true;
  }

  int64_t Read(void* buffer, size_t count, std::string*) override {
    const size_t left = m_position < m_bytes->size() ? m_bytes->size() - m_position : 0;
    const size_t n = count < left ? count : left;
    if (n > 0) std::copy_n(m_bytes->data() + m_position, n, static_cast<uint8_t*>(buffer));
    m_position += n;
    return static_cast<int64_t>(n);
  }

  bool WriteAll(const void* data, size_t count, std::string*) override {
    const auto* in = static_cast<const uint8_t*>(data);
    if (m_bytes->size() < m_position + count) m_bytes->resize(m_position + count);
    std::copy_n(in, count, m_bytes->data() + m_position);
    m_position += count;
    return true;
  }

  bool Seek(uint64_t offset, std::string*) override {
    m_position = static_cast<size_t>(offset);
    return true;
  }

  // The page's files live in memory only.
  bool Sync(std::string*) override { return true; }

 private:
  std::shared_ptr<Bytes> m_bytes;
  size_t m_position = 0;
};

// Describes itself by the size the browser gave, or fails with the reason
// it could not be read; its bytes are in the browser, never here. Whoever
// opens it for an image refuses it on the description and never reads.
class UnreadFile : public HostFile {
 public:
  UnreadFile(uint64_t size, std::string problem) : m_size(size), m_problem(std::move(problem)) {}

  bool Describe(Kind* kind, uint64_t* size, std::string* error) override {
    if (!m_problem.empty()) {
      *error = m_problem;
      return false;
    }
    *kind = Kind::Regular;
    *size = m_size;
    return true;
  }

  int64_t Read(void*, size_t, std::string* error) override {
    *error = "its bytes were not read";
    return -1;
  }

  bool WriteAll(const void*, size_t, std::string* error) override {
    *error = "it is not open for writing";
    return false;
  }

  bool Seek(uint64_t, std::string*) override { return true; }
  bool Sync(std::string*) override { return true; }

 private:
  uint64_t m_size;
  std::string m_problem;
};

}  // namespace

void PutMemoryFile(const std::string& name, std::vector<uint8_t> bytes) {
  Store()[Normalised(name)] = {std::make_shared<Bytes>(std::move(bytes)), 0, {}};
}

void PutUnreadFile(const std::string& name, uint64_t size, const std::string& problem) {
  Store()[Normalised(name)] = {nullptr, size, problem};
}

void DropMemoryFilesExcept(const std::string& keep) {
  auto& files = Store();
  for (auto it = files.begin(); it != files.end();) {
    // The trusted keys stay for the page's whole life.
    const bool kept = it->first == Normalised(keep) || it->first.rfind("keys/", 0) == 0;
    it = kept ? std::next(it) : files.erase(it);
  }
}

const std::vector<uint8_t>* FindMemoryFile(const std::string& name) {
  const auto found = Store().find(Normalised(name));
  return found == Store().end() ? nullptr : found->second.bytes.get();
}

std::unique_ptr<HostFile> HostOpenFile(const std::string& path, HostFileMode mode,
                                       std::string* error, bool* refused) {
  if (refused != nullptr) *refused = false;
  auto& files = Store();
  const std::string name = Normalised(path);
  if (mode == HostFileMode::CreateWrite) {
    // A fresh buffer: whoever still reads the old contents keeps them.
    auto bytes = std::make_shared<Bytes>();
    files[name] = {bytes, 0, {}};
    return std::make_unique<MemoryFile>(bytes);
  }
  if (mode == HostFileMode::Append) {
    StoredFile& file = files[name];
    if (!file.bytes) file = {std::make_shared<Bytes>(), 0, {}};
    auto appended = std::make_unique<MemoryFile>(file.bytes);
    std::string ignored;
    appended->Seek(file.bytes->size(), &ignored);
    return appended;
  }
  const auto found = files.find(name);
  if (found == files.end()) {
    *error = "no such file";
    return nullptr;
  }
  const StoredFile& file = found->second;
  if (!file.bytes) return std::make_unique<UnreadFile>(file.unreadSize, file.problem);
  return std::make_unique<MemoryFile>(file.bytes);
}

std::string HostJoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string HostExecutableDirectory() {
  return "/";
}

std::string HostCurrentDirectory() {
  return "/";
}

std::string HostAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : "/" + path;
}

// The page's files have one name each and no links.
bool HostFileNamesIgnoreCase() {
  return false;
}

bool HostSameFile(const std::string& a, const std::string& b) {
  const std::string name = Normalised(a);
  return name == Normalised(b) && Store().count(name) != 0;
}

std::string HostLogFallbackDirectory() {
  return {};
}

// In memory, for the visit: the catalog's image as it was checked.
std::string HostCacheDirectory() {
  return "/cache";
}

// The page takes its catalog from its own site, not from settings.
std::vector<std::string> HostSettingsFiles() {
  return {};
}

bool HostIsInstalledProgram() {
  return false;
}

// The page's folders are its own: there is nothing that cannot be listed.
std::vector<std::string> HostFolderFiles(const std::string& folder, std::string* /*problem*/,
                                         std::vector<std::string>* /*others*/) {
  std::string prefix = Normalised(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::string> names;
  for (const auto& [name, file] : Store()) {
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
      names.push_back(name.substr(prefix.size()));
    }
  }
  return names;
}

// The page puts the keys of its site's keys folder here.
std::vector<std::string> HostTrustedKeyFolders() {
  return {"/keys"};
}

HostPathKind HostPathKindAt(const std::string& path) {
  return Store().count(Normalised(path)) != 0 ? HostPathKind::Regular : HostPathKind::Missing;
}

bool HostReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  auto& files = Store();
  const auto found = files.find(Normalised(from));
  if (found == files.end()) {
    *error = "no such file";
    return false;
  }
  StoredFile moved = found->second;
  files.erase(found);
  files[Normalised(to)] = moved;
  return true;
}

void HostRemoveFile(const std::string& path) {
  Store().erase(Normalised(path));
}
