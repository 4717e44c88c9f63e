// The commands of korvex-update-cli. Each returns the process's exit code.
#pragma once

#include "cli/cli_options.h"

int RunList(const CliOptions& options);
int RunInfo(const CliOptions& options);
int RunInspect(const CliOptions& options);
int RunFlash(const CliOptions& options);
