#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

void PrepareConsole() {}

void IgnoreBrokenPipes() {
  // Writing to a closed pipe now fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// A terminal that declares itself dumb takes no cursor control: it gets
// the plain lines a file gets.
bool StderrIsTerminal() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string(term) != "dumb";
}

int StderrColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    const long value = std::strtol(columns, nullptr, 10);
    // COLUMNS=120 gives 120; 0, plain text or 20000 falls through to 80.
    if (value > 0 && value <= 10000) return static_cast<int>(value);
  }
  return 80;
}

AnswerRead ReadAnswerLine(std::string* line, HostWaitable interrupt) {
  // Byte by byte from the descriptor: input held in a buffer of our own
  // would no longer be seen by poll, which waits for the interrupt too.
  line->clear();
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(interrupt), POLLIN, 0}};
    const nfds_t count = interrupt == kNoWaitable ? 1 : 2;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return AnswerRead::End;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) return AnswerRead::Interrupted;
    if (fds[0].revents == 0) continue;
    char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return line->empty() ? AnswerRead::End : AnswerRead::Line;
    if (byte == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return AnswerRead::Line;
    }
    line->push_back(byte);
  }
}
