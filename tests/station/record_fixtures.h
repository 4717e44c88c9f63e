// Records for the tests of the record readers, written as the station
// writes them.
#pragma once

#include <string>

#include "station/attempt_record.h"

// A whole record of an update of the controller at port, with the given
// result and times; the other fields as a station would fill them.
AttemptRecord SampleRecord(const std::string& port, AttemptResult result,
                           const std::string& start = "2026-12-16T08:00:00Z",
                           const std::string& end = "2026-12-16T08:00:40Z");
