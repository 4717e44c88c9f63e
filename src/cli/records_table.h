// The summary of record files as tables for a terminal, in the user's
// language.
#pragma once

#include <string>

#include "station/records_summary.h"

std::string RecordsSummaryText(const RecordsSummary& summary);
