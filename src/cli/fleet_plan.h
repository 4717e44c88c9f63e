// What flash --all settles before it asks anything: the image read once,
// every connected controller identified as a single update would, and for
// each controller the version it would get or why it gets nothing.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/fleet_view.h"
#include "station/station_image.h"
#include "update/image_check.h"

// Before flash --all's or the station's confirmation: names the signer on
// a line of its own, refuses a bad signature or an untrusted key, and asks
// about an unsigned image where keys are installed (--yes does not answer
// it; *allowUnsigned is set when the user agrees). kExitOk to go on, else
// the exit status.
int CheckFleetSignature(const CliOptions& options, const SignatureVerdict& verdict,
                        bool* allowUnsigned);

// The supported controllers connected now, identified, each with its
// confirmation or its refusal. Controllers that cannot be opened are
// reported on stderr and left out.
std::vector<FleetUnit> PlanFleet(const CliOptions& options, const CheckedImage& image);

// The one question's first line: every version to be written and to how
// many controllers ("firmware V1.6 (for all 3 controllers)", or
// "firmware V1.6 for 2 controllers, firmware V7 for 1 controller").
std::string FleetVersions(const std::vector<FleetUnit>& units);
