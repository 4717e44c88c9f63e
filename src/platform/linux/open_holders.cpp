#include "platform/linux/open_holders.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

std::string CommandName(const std::string& processFolder) {
  std::ifstream comm(processFolder + "/comm");
  std::string name;
  std::getline(comm, name);
  // The file can't be read once the process has ended; "?" then stands in, so the holder is still
  // listed.
  return name.empty() ? "?" : name;
}

std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return {};
  return std::string(target, static_cast<size_t>(length));
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The inode a descriptor refers to, as /proc tells it (Linux 5.14 on)
// without asking the file system behind it; 0 when it does not say.
ino_t DescriptorInode(const std::string& fdinfo) {
  std::ifstream info(fdinfo);
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("ino:", 0) == 0)
      return static_cast<ino_t>(std::strtoull(line.c_str() + 4, nullptr, 10));
  }
  return 0;
}

// The file to look for: its name with every link resolved and its inode.
struct Target {
  std::string path;
  ino_t inode = 0;
};

// A descriptor opens the target when its link names the target's file
// and, where /proc tells the inode, the inode is the target's (a node
// that a test bed or a container shows under another folder keeps its
// name and inode, not its folder).
bool OpensTarget(const std::string& folder, const char* fd, const Target& target) {
  const std::string link = LinkTarget(folder + "/fd/" + fd);
  if (link.empty() || BaseName(link) != BaseName(target.path)) return false;
  const ino_t inode = DescriptorInode(folder + "/fdinfo/" + fd);
  return inode != 0 ? inode == target.inode : link == target.path;
}

// What the look found so far, shared with the caller that may stop
// waiting for it.
struct Look {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<OtherHolder> found;
};

void LookAtProcesses(const Target& target, const std::string& procRoot, int self, Look& look) {
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir(procRoot.c_str()), closedir);
  while (processes) {
    const dirent* process = readdir(processes.get());
    if (process == nullptr) break;
    if (!AllDigits(process->d_name)) continue;
    const int pid = std::atoi(process->d_name);
    if (pid == self) continue;
    const std::string folder = procRoot + "/" + process->d_name;
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir((folder + "/fd").c_str()), closedir);
    if (!fds) continue;  // not ours to see, or gone
    while (const dirent* fd = readdir(fds.get())) {
      if (!AllDigits(fd->d_name)) continue;
      if (!OpensTarget(folder, fd->d_name, target)) continue;
      OtherHolder holder{pid, CommandName(folder)};
      std::lock_guard lock(look.mutex);
      look.found.push_back(std::move(holder));
      break;
    }
  }
  std::lock_guard lock(look.mutex);
  look.finished = true;
  look.done.notify_all();
}

}  // namespace

OtherHolders FindOtherHolders(const std::string& path, const std::string& procRoot,
                              std::chrono::milliseconds bound) {
  OtherHolders holders;
  // A descriptor's link names the file as opened, every link on the way
  // resolved: the same name whatever name reached it.
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), std::free);
  struct stat node {};
  if (!resolved || stat(path.c_str(), &node) != 0) return holders;
  auto look = std::make_shared<Look>();
  std::thread([look, target = Target{resolved.get(), node.st_ino}, procRoot,
               self = static_cast<int>(getpid())] {
    LookAtProcesses(target, procRoot, self, *look);
  }).detach();
  std::unique_lock lock(look->mutex);
  holders.gaveUp = !look->done.wait_for(lock, bound, [&] { return look->finished; });
  holders.found = look->found;
  return holders;
}
