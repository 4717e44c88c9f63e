// The station's record file: one JSON line per attempt, appended and
// synced to the disk as each attempt ends, with the log's care for what
// may be planted under its name.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "device/host_system.h"
#include "station/unit_runner.h"

class RecordFile : public RecordSink {
 public:
  // path empty: one file per day (UTC) in the user's folder,
  // station-2026-12-16.jsonl, the next one taken when the day changes.
  explicit RecordFile(std::string path);

  // Opens the file for now; false with *error when no file could be had.
  // A link, FIFO or device at the path is left alone and the file goes to
  // the user's folder under the same name; *notice then says so.
  bool Open(std::chrono::system_clock::time_point now, std::string* error, std::string* notice);
  // Where the records go, or last went when the file can no longer be had.
  const std::string& Path() const { return m_openPath; }

  bool Append(const AttemptRecord& record, std::string* error) override;

 private:
  std::string PathFor(std::chrono::system_clock::time_point now) const;

  std::string m_given;
  std::string m_wanted;    // the path asked for (by the day, when not given)
  std::string m_openPath;  // where it really goes
  std::unique_ptr<HostFile> m_file;
};

// The folder of the daily record files; empty when the user has none.
std::string DefaultRecordFolder();
