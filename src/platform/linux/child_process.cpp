// Child processes on Linux: fork and exec with pipes, each child in a
// process group of its own so that the terminal's Ctrl-C reaches only us,
// and ended with us: a parent killed outright leaves no update running
// unwatched.
#include "platform/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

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
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int signal) {
  // A closing terminal hangs up twice (the kernel, then the shell to its
  // jobs): a request to end when it is the first, never the second Ctrl-C
  // that stops updates.
  if (signal == SIGHUP && g_interrupted) return;
  g_interrupted = 1;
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
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // No handler of ours may run in the child before its exec.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe after fork in a process with threads.
    setpgid(0, 0);
    // Asked to end as Ctrl-C would, at a safe point, when the thread that
    // started it ends, however it ended (SIGKILL too); a parent that died
    // already before this is seen as our new parent.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // A parent that catches Ctrl-C must not pass on its own handling.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
      sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
      const int failed = errno;
      (void)!write(status[1], &failed, sizeof failed);
      _exit(127);
    }
    execve(args[0], args.data(), environ);
    const int failed = errno;
    (void)!write(status[1], &failed, sizeof failed);
    _exit(127);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Also here, so that the group exists before AskToEnd can name it.
  if (pid > 0) setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  close(status[1]);
  int failed = pid < 0 ? forkError : 0;
  if (pid > 0) {
    // Nothing to read once exec succeeded: the pipe closed with it.
    ssize_t got;
    while ((got = read(status[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failed)) failed = 0;
  }
  close(status[0]);
  if (failed != 0) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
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
  // A new catcher counts its hang-up afresh.
  g_interrupted = 0;
  if (g_interruptPipe[0] < 0) {
    if (pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kNoWaitable;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal closed (SIGHUP) asks us to end as SIGTERM does, unless
    // we were started to outlive it (nohup leaves SIGHUP ignored).
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) {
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
