// What a process holds right now, read from /proc.
#pragma once

struct ProcessFigures {
  int descriptors = 0;
  int threads = 0;
  long residentKiB = 0;
};

// Of this process, or of process pid.
ProcessFigures ReadProcessFigures(int pid = 0);
