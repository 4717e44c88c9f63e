/*
 * Answers the benchmarks' questions about their own process with getrusage, prctl and mkdtemp, and
 * hands a failed set-up call's errno back as text.
 */
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_host.h"

CpuTimes ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

bool SetTimerSlackNs(long ns, std::string* error) {
  if (prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(ns), 0, 0, 0) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

long TimerSlackNs() {
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

std::string MakeScratchDirectory(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvex-bench-XXXXXX";
  // mkdtemp replaces the six X characters inside the string's own buffer, so pattern holds the
  // real folder name once the call succeeds.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = std::strerror(errno);
    return {};
  }
  return pattern;
}
