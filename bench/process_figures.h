// What a process holds right now, read from /proc/self.
#pragma once

struct ProcessFigures {
  int descriptors = 0;
  int threads = 0;
  long residentKiB = 0;
};

ProcessFigures ReadProcessFigures();
