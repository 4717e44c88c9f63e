/*
 * Answers console questions through POSIX calls, with fallbacks where the terminal gives no
 * answer.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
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
