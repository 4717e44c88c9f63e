// plan and verify: what an update would do to the controller, and whether
// it already holds an image, found with requests that only read.
#pragma once

#include "cli/cli_options.h"

int RunPlan(const CliOptions& options);
int RunVerify(const CliOptions& options);
