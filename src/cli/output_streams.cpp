#include "cli/output_streams.h"

#include <cstdio>
#include <iostream>

void WriteStdout(std::string_view text) {
  // A stream in a failed state stays so and turns every later write into
  // nothing: no exception, no retry.
  if (!std::cout) return;
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
  if (std::cout) return;
  std::fputs(
      "korvex-update-cli: standard output was closed; the rest of it is lost, "
      "the command goes on to its end.\n",
      stderr);
}
