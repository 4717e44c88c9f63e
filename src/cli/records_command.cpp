#include "cli/records_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/catalogue.h"
#include "cli/cli_session.h"
#include "cli/output_streams.h"
#include "cli/records_table.h"
#include "device/host_system.h"
#include "station/record_reader.h"
#include "station/records_csv.h"
#include "station/records_summary.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"

namespace {

// Past this many warnings a file is no record file or badly damaged; the
// rest are counted, not listed.
constexpr uint64_t kWarningsPerFile = 20;
constexpr size_t kCsvFlushBytes = 64 * 1024;

void Warn(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
}

// The file opened for reading, or null with the reason said.
std::unique_ptr<HostFile> OpenRecordFile(const std::string& path) {
  std::string error;
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Read, &error);
  if (file) {
    HostFile::Kind kind = HostFile::Kind::Other;
    uint64_t size = 0;
    if (!file->Describe(&kind, &size, &error)) {
      file.reset();
    } else if (kind != HostFile::Kind::Regular) {
      error = kind == HostFile::Kind::Folder ? UiText(TextKey::RecordsIsFolder)
                                             : UiText(TextKey::RecordsNotRegular);
      file.reset();
    }
  }
  if (!file) {
    Warn(UiText(TextKey::RecordsCannotOpen, {InertText(path), error}));
  }
  return file;
}

std::string SkipReason(SkippedLine why) {
  switch (why) {
    case SkippedLine::TooLong:
      return UiText(TextKey::RecordsTooLong);
    case SkippedLine::ImpossibleTime:
      return UiText(TextKey::RecordsImpossibleTime);
    case SkippedLine::NotOurs:
      return UiText(TextKey::RecordsNotOurs);
    case SkippedLine::RestOfLine:
      return UiText(TextKey::RecordsRestOfLine);
    case SkippedLine::NotARecord:
      break;
  }
  return UiText(TextKey::RecordsNotARecord);
}

// Reads one file into the summary or the CSV; false when it could not be
// read to its end (said on stderr).
bool ReadOneFile(const std::string& path, bool csv, RecordsSummary* summary, std::string* rows) {
  std::unique_ptr<HostFile> file = OpenRecordFile(path);
  if (!file) return false;
  const std::string shown = InertText(path);
  int64_t records = 0;
  uint64_t skipped = 0;
  RecordReaderEvents events;
  events.record = [&](const AttemptRecord& record) {
    ++records;
    if (!csv) {
      summary->Add(record);
      return;
    }
    rows->append(RecordCsvRow(record));
    if (rows->size() >= kCsvFlushBytes) {
      WriteStdout(*rows);
      rows->clear();
    }
  };
  events.skipped = [&](uint64_t line, SkippedLine why) {
    ++skipped;
    if (skipped <= kWarningsPerFile) {
      Warn(UiText(TextKey::RecordsSkipped, {shown + ":" + std::to_string(line), SkipReason(why)}));
    }
  };
  std::string error;
  const bool whole = ReadRecords(*file, events, &error);
  summary->skippedLines += static_cast<int64_t>(skipped);
  if (skipped > kWarningsPerFile) {
    Warn(UiText(TextKey::RecordsMoreSkipped, {shown, std::to_string(skipped - kWarningsPerFile)}));
  }
  if (!whole) {
    if (csv) {
      WriteStdout(*rows);
      rows->clear();
    }
    Warn(UiText(csv ? TextKey::RecordsCutShortCsv : TextKey::RecordsCutShort, {shown, error}));
    return false;
  }
  if (records == 0 && skipped > 0) {
    Warn(UiText(TextKey::RecordsNoneIn, {shown}));
  }
  ++summary->files;
  return true;
}

}  // namespace

int RunRecords(const CliOptions& options) {
  // Every name is looked at before anything is printed, so that a name
  // mistyped does not leave a summary or CSV of the others that looks whole.
  bool allOpen = true;
  for (const std::string& path : options.files) {
    if (!OpenRecordFile(path)) allOpen = false;
  }
  if (!allOpen) return kExitImageRefused;

  RecordsSummary summary;
  std::string rows;
  if (options.csv) rows = RecordsCsvHeader();
  for (const std::string& path : options.files) {
    if (!ReadOneFile(path, options.csv, &summary, &rows)) return kExitImageRefused;
  }
  if (options.csv) {
    WriteStdout(rows);
  } else if (options.json) {
    WriteStdout(RecordsSummaryJson(summary));
  } else {
    WriteStdout(RecordsSummaryText(summary));
  }
  return kExitOk;
}
