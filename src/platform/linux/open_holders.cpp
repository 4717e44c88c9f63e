/*
 * Looks through the numeric folders of a proc tree and compares what each process's descriptors
 * lead to with the node behind path. A match is recorded with the process id and the name from its
 * comm file. Folders and links that can't be read are passed over, so an empty result means that
 * no holder was seen, not that there is none.
 */
#include "platform/linux/open_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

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

}  // namespace

std::vector<OtherHolder> FindOtherHolders(const std::string& path, const std::string& procRoot) {
  std::vector<OtherHolder> holders;
  // The same node whatever name reaches it: compared by device and inode.
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return holders;
  const int self = static_cast<int>(getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir(procRoot.c_str()), closedir);
  if (!processes) return holders;
  while (const dirent* process = readdir(processes.get())) {
    if (!AllDigits(process->d_name)) continue;
    const int pid = std::atoi(process->d_name);
    if (pid == self) continue;
    const std::string folder = procRoot + "/" + process->d_name;
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir((folder + "/fd").c_str()), closedir);
    if (!fds) continue;  // not ours to see, or gone
    while (const dirent* fd = readdir(fds.get())) {
      if (!AllDigits(fd->d_name)) continue;
      struct stat opened {};
      // stat follows the link to the open file itself; it fails if the descriptor was closed since
      // readdir.
      if (stat((folder + "/fd/" + fd->d_name).c_str(), &opened) != 0) continue;
      if (opened.st_dev == target.st_dev && opened.st_ino == target.st_ino) {
        holders.push_back({pid, CommandName(folder)});
        // One match is enough: a process is listed once however many descriptors it has on the
        // file.
        break;
      }
    }
  }
  return holders;
}
