// station: the unattended bench on a terminal.
#pragma once

#include "cli/cli_options.h"

int RunStation(const CliOptions& options);
