// Records as CSV for a spreadsheet (RFC 4180): CRLF at each row's end, a
// field that holds a comma, a quote, CR or LF in quotes with its quotes
// doubled, UTF-8 throughout, no byte-order mark.
#pragma once

#include <string>

#include "station/attempt_record.h"

// The header row: the record's field names, in the order the file has them.
std::string RecordsCsvHeader();
// One record as a row, its texts as the file writes them (product
// "2dc8:3025", seconds "12.5").
std::string RecordCsvRow(const AttemptRecord& record);
