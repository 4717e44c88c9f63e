// What the benchmarks need from the system they run on, one file per
// system: the process's CPU time, its timer slack, a scratch folder.
#pragma once

#include <string>

// User and system CPU time of the whole process, every thread included.
struct CpuTimes {
  double userMs = 0;
  double systemMs = 0;
};

CpuTimes ProcessCpu();

// Sets the timer slack of threads started from now on; false, with *error
// saying why, where it cannot be set.
bool SetTimerSlackNs(long ns, std::string* error);

// The calling thread's timer slack in ns; -1 where the system has none.
long TimerSlackNs();

// A new empty folder for the run's files; empty, with *error saying why,
// when none could be made.
std::string MakeScratchDirectory(std::string* error);
