#include "cli/records_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_session.h"
#include "cli/output_streams.h"
#include "cli/records_table.h"
#include "device/host_system.h"
#include "station/record_reader.h"
#include "station/records_csv.h"
#include "station/records_summary.h"
#include "update/exit_codes.h"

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
      error = kind == HostFile::Kind::Folder ? Say("it is a folder", "它是文件夹")
                                             : Say("it is not a regular file", "它不是普通文件");
      file.reset();
    }
  }
  if (!file) {
    Warn(Say("Cannot open ", "无法打开 ") + path + Say(": ", "：") + error +
         Say(". Give the record files the station wrote.", "。请指定工作站写入的记录文件。"));
  }
  return file;
}

std::string SkipReason(SkippedLine why) {
  switch (why) {
    case SkippedLine::TooLong:
      return Say("longer than 1 MiB, not a record", "超过 1 MiB，不是记录");
    case SkippedLine::ImpossibleTime:
      return Say("its start or end is not a real date and time",
                 "其开始或结束时间不是真实的日期和时间");
    case SkippedLine::NotOurs:
      return Say("a JSON object, but not a station record", "是 JSON 对象，但不是工作站记录");
    case SkippedLine::NotARecord:
      break;
  }
  return Say("not a whole record (cut short by a crash?)", "不是完整的记录（因崩溃而中断？）");
}

// Reads one file into the summary or the CSV; false when it could not be
// read to its end (said on stderr).
bool ReadOneFile(const std::string& path, bool csv, RecordsSummary* summary, std::string* rows) {
  std::unique_ptr<HostFile> file = OpenRecordFile(path);
  if (!file) return false;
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
      Warn(path + ":" + std::to_string(line) + Say(": skipped: ", "：已跳过：") + SkipReason(why));
    }
  };
  std::string error;
  const bool whole = ReadRecords(*file, events, &error);
  summary->skippedLines += static_cast<int64_t>(skipped);
  if (skipped > kWarningsPerFile) {
    Warn(path + Say(": ", "：") + std::to_string(skipped - kWarningsPerFile) +
         Say(" more lines skipped, not listed", " 行也已跳过，未列出"));
  }
  if (!whole) {
    if (csv) {
      WriteStdout(*rows);
      rows->clear();
    }
    Warn(Say("Cannot read ", "无法读完 ") + path + Say(" to its end: ", "：") + error +
         (csv ? Say(". The CSV above is incomplete; read the file again once the disk is "
                    "checked.",
                    "。以上 CSV 不完整；请检查磁盘后重新读取。")
              : Say(". No summary is given; read the file again once the disk is checked.",
                    "。因此不输出汇总；请检查磁盘后重新读取。")));
    return false;
  }
  if (records == 0 && skipped > 0) {
    Warn(path + Say(": not one record in it; is it a record file of the station?",
                    "：其中没有任何记录；它是工作站的记录文件吗？"));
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
