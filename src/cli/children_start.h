// What flash --all and station settle before the first controller is
// touched: the program each child runs, the image read once, the one
// question.
#pragma once

#include <ostream>
#include <string>

#include "cli/cli_options.h"
#include "station/station_child.h"
#include "station/station_image.h"

// The image read and checked once, and the children's command line as far
// as the options tell it. 0, or the exit status with the reason on stderr.
int PrepareChildren(const CliOptions& options, CheckedImage* image, StationChildSetup* child);
// question, then request and the answers; --yes answers itself, and the
// question goes to answered then.
bool ConfirmedForAll(const CliOptions& options, const std::string& question,
                     const std::string& request, std::ostream& answered);
