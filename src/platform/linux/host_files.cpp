// Files and folders on Linux: POSIX descriptors, /proc for the program's
// own path, the XDG state folder for the log.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "device/host_system.h"
#include "platform/installed_location.h"

namespace {

class PosixFile : public HostFile {
 public:
  explicit PosixFile(int fd) : m_fd(fd) {}
  ~PosixFile() override { ::close(m_fd); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  bool Describe(Kind* kind, uint64_t* size, std::string* error) override {
    struct stat status {};
    if (fstat(m_fd, &status) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    *kind = S_ISREG(status.st_mode) ? Kind::Regular
                                    : (S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other);
    *size = static_cast<uint64_t>(status.st_size);
    return true;
  }

  int64_t Read(void* buffer, size_t count, std::string* error) override {
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, count);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return -1;
    }
  }

  bool WriteAll(const void* data, size_t count, std::string* error) override {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t total = 0;
    while (total < count) {
      const ssize_t n = ::write(m_fd, in + total, count - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = std::strerror(errno);
        return false;
      }
      total += static_cast<size_t>(n);
    }
    return true;
  }

  bool Seek(uint64_t offset, std::string* error) override {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      *error = std::strerror(errno);
      return false;
    }
    return true;
  }

  bool Sync(std::string* error) override {
    if (::fsync(m_fd) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  int m_fd;
};

}  // namespace

namespace {

// What a name that is neither a regular file nor a folder is, for the
// reason given when it is refused.
std::string NotARegularFile(mode_t mode) {
  const char* what = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : nullptr;
  return what != nullptr ? std::string("it is not a regular file but ") + what
                         : "it is not a regular file";
}

// Only a regular file or a folder is opened for reading (a folder so that
// the reader can say what it is). A FIFO would hold the open until some
// writer came, a device may never end, so they are refused by their kind
// before they are opened; O_NONBLOCK keeps one that takes the name between
// the look and the open from holding the open up (O_NOCTTY: a terminal
// does not become ours), and it is refused there before a byte is read.
// The flag is dropped once the file is known.
std::unique_ptr<HostFile> OpenForReading(const std::string& path, std::string* error,
                                         bool* refused) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    *refused = true;
    *error = NotARegularFile(status.st_mode);
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    problem = NotARegularFile(status.st_mode);
    *refused = true;
  } else if (fcntl(fd, F_SETFL, 0) != 0) {
    problem = std::strerror(errno);
  }
  if (!problem.empty()) {
    ::close(fd);
    *error = problem;
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

// O_NOFOLLOW refuses a link as the last part of the path; O_NONBLOCK
// keeps a FIFO from waiting for a reader (it then fails with ENXIO) and is
// dropped once the file is known to be regular.
std::unique_ptr<HostFile> OpenForWriting(const std::string& path, bool append, std::string* error,
                                         bool* refused) {
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0),
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    *refused = code == ELOOP || code == ENXIO;
    // ENXIO: a FIFO without a reader, or a device file without its device.
    *error = code == ELOOP   ? "it is a symbolic link"
             : code == ENXIO ? "it is not a regular file"
                             : std::strerror(code);
    return nullptr;
  }
  struct stat status {};
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "it is not a regular file";
    *refused = true;
  } else if (status.st_nlink > 1) {
    problem = "it has other hard links";
    *refused = true;
  } else if (fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0 || (!append && ftruncate(fd, 0) != 0)) {
    problem = std::strerror(errno);
  }
  if (!problem.empty()) {
    ::close(fd);
    *error = problem;
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace

std::unique_ptr<HostFile> HostOpenFile(const std::string& path, HostFileMode mode,
                                       std::string* error, bool* refused) {
  bool refusedHere = false;
  std::unique_ptr<HostFile> file =
      mode == HostFileMode::Read
          ? OpenForReading(path, error, &refusedHere)
          : OpenForWriting(path, mode == HostFileMode::Append, error, &refusedHere);
  if (refused != nullptr) *refused = refusedHere;
  return file;
}

std::string HostJoinPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

std::string HostExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

std::string HostCurrentDirectory() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

std::string HostAbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

bool HostFileNamesIgnoreCase() {
  return false;
}

bool HostSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // stat follows links and opens nothing.
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

// folder/korvex-update under $variable (an absolute path) or else under
// ~/fallback, created for the user alone; empty unless it is the user's
// own folder.
std::string OwnFolderUnder(const char* variable, const char* fallback) {
  std::string parent;
  const char* given = std::getenv(variable);
  const char* home = std::getenv("HOME");
  if (given != nullptr && given[0] == '/') {
    parent = given;
  } else if (home != nullptr && home[0] != '\0') {
    parent = std::string(home) + "/" + fallback;
  } else {
    return {};
  }
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  const std::string folder = parent + "/korvex-update";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Only a folder of our own, not a link to somewhere else, nor one that
  // someone else made for us to write into.
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid()) {
    return {};
  }
  return folder;
}

}  // namespace

std::string HostLogFallbackDirectory() {
  return OwnFolderUnder("XDG_STATE_HOME", ".local/state");
}

std::string HostCacheDirectory() {
  return OwnFolderUnder("XDG_CACHE_HOME", ".cache");
}

std::vector<std::string> HostFolderFiles(const std::string& folder, std::string* problem,
                                         std::vector<std::string>* others) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const int code = errno;
    struct stat status {};
    // A link to nowhere is something the user put there, not a missing folder.
    const bool missing = code == ENOENT && ::lstat(folder.c_str(), &status) != 0;
    if (problem != nullptr && !missing) {
      *problem = code == ENOTDIR  ? std::string("it is not a folder")
                 : code == ENOENT ? std::string("it is a link to nothing")
                                  : "it cannot be read (" + std::string(std::strerror(code)) + ")";
    }
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // stat follows a link and opens nothing (a FIFO is left out unopened).
    if (::stat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      names.push_back(name);
    } else if (others != nullptr) {
      others->push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> HostTrustedKeyFolders() {
  std::vector<std::string> folders{InstalledKeyDirectory()};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {
    folders.push_back(std::string(config) + "/korvex-update/keys");
  } else if (home != nullptr && home[0] != '\0') {
    folders.push_back(std::string(home) + "/.config/korvex-update/keys");
  }
  return folders;
}

std::vector<std::string> HostSettingsFiles() {
  std::vector<std::string> files{std::string(InstalledSettingsDirectory()) + "/settings.ini"};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {
    files.push_back(std::string(config) + "/korvex-update/settings.ini");
  } else if (home != nullptr && home[0] != '\0') {
    files.push_back(std::string(home) + "/.config/korvex-update/settings.ini");
  }
  return files;
}

bool HostIsInstalledProgram() {
  std::error_code error;
  const std::filesystem::path installed =
      std::filesystem::weakly_canonical(InstalledBinaryDirectory(), error);
  if (error) return false;
  return std::filesystem::path(HostExecutableDirectory()) == installed;
}

HostPathKind HostPathKindAt(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? HostPathKind::Missing : HostPathKind::Other;
  }
  return S_ISREG(status.st_mode) && status.st_nlink == 1 ? HostPathKind::Regular
                                                         : HostPathKind::Other;
}

bool HostReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

void HostRemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}
