// korvex-update-cli records FILE...: the station's record files summarised,
// or as CSV.
#pragma once

#include "cli/cli_options.h"

int RunRecords(const CliOptions& options);
