// flash --all: every connected controller at once.
#pragma once

#include "cli/cli_options.h"

int RunFlashAll(const CliOptions& options);
