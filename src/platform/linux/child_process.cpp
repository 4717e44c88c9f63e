// Child processes on Linux: posix_spawn with pipes, each child in a
// process group of its own so that the terminal's Ctrl-C reaches only us.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace {

class LinuxChild : public HostChildProcess {
 public:
  LinuxChild(pid_t pid, int out, int err) : m_pid(pid), m_out(out), m_err(err) {}
  ~LinuxChild() override {
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
    if (!m_reaped) {
      std::string how;
      WaitForExit(&how);
    }
  }

  HostWaitable OutputWaitable() const override { return m_out >= 0 ? m_out : kNoWaitable; }
  HostWaitable ErrorWaitable() const override { return m_err >= 0 ? m_err : kNoWaitable; }
  bool ReadOutput(std::string* text) override { return Drain(&m_out, text); }
  bool ReadError(std::string* text) override { return Drain(&m_err, text); }

  int WaitForExit(std::string* how) override {
    if (!m_reaped) {
      pid_t got;
      while ((got = waitpid(m_pid, &m_status, 0)) < 0 && errno == EINTR) {
      }
      // Without a status (another part of the process reaped it, or
      // SIGCHLD was ignored after all) the end is unknown, never success.
      if (got < 0) m_waitError = errno;
      m_reaped = true;
    }
    if (m_waitError != 0) {
      *how = std::string("ended, result unknown (") + std::strerror(m_waitError) + ")";
      return -1;
    }
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status)) {
      *how = std::string("ended by signal ") + std::to_string(WTERMSIG(m_status)) + " (" +
             strsignal(WTERMSIG(m_status)) + ")";
    } else {
      *how = "ended in an unknown way";
    }
    return -1;
  }

  // The child leads a process group of its own (see HostStartChild).
  void AskToEnd() override {
    if (!m_reaped) kill(-m_pid, SIGTERM);
  }
  void ForceEnd() override {
    if (!m_reaped) kill(-m_pid, SIGKILL);
  }

 private:
  static bool Drain(int* fd, std::string* text) {
    if (*fd < 0) return false;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(*fd, buffer, sizeof buffer);
      if (got > 0) {
        text->append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      close(*fd);  // the end, or an error that is as good as one
      *fd = -1;
      return false;
    }
  }

  pid_t m_pid;
  int m_out;
  int m_err;
  int m_status = 0;
  int m_waitError = 0;
  bool m_reaped = false;
};

int g_interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(g_interruptPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

std::string HostChildrenUnsupported() {
  return {};
}

std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>& argv,
                                                 std::string* error) {
  // A SIGCHLD ignored by whoever started us (it survives exec) makes the
  // kernel reap children at once, and waitpid could then tell no exit
  // status: take back the default before any child exists.
  struct sigaction childAction {};
  if (sigaction(SIGCHLD, nullptr, &childAction) == 0 &&
      (childAction.sa_handler == SIG_IGN || (childAction.sa_flags & SA_NOCLDWAIT) != 0)) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(SIGCHLD, &defaults, nullptr);
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A parent that catches Ctrl-C must not pass on its own handling.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(failed);
    close(out[0]);
    close(err[0]);
    return nullptr;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  return std::make_unique<LinuxChild>(pid, out[0], err[0]);
}

std::string HostOwnExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

HostWaitable HostCatchInterrupts() {
  if (g_interruptPipe[0] < 0) {
    if (pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kNoWaitable;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Under nohup a closed terminal must not end the work.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
      sigaction(SIGHUP, &action, nullptr);
    }
  }
  return g_interruptPipe[0];
}

int HostTakeInterrupts() {
  if (g_interruptPipe[0] < 0) return 0;
  int count = 0;
  char bytes[64];
  for (;;) {
    const ssize_t got = read(g_interruptPipe[0], bytes, sizeof bytes);
    if (got > 0) {
      count += static_cast<int>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return count;
  }
}
