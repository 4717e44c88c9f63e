// One attempt of the station to update one controller, as lines of the
// record file: a JSON object per line, one appended as the attempt starts
// (result "started", no end) and one as it ends, so that a station killed
// by any means leaves its unfinished attempts to be seen, and a crash
// loses at most the line being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class AttemptResult { Success, Failed, AlreadyCurrent, Refused, Stopped, Started };

// "success", "failed", "already current", "refused", "stopped", and
// "started" for the line of an attempt that has not ended: the words in
// the file, which readers of the file rely on.
const char* AttemptResultName(AttemptResult result);
std::optional<AttemptResult> AttemptResultFromName(std::string_view name);

struct AttemptRecord {
  std::string start;    // UTC, ISO 8601 ("2026-12-16T17:03:05Z")
  std::string end;      // empty on the line of the start
  std::string station;  // the host's name
  std::string port;     // the USB port ("1-1.3"), or the device's path when none is told
  std::string serial;   // empty when the controller has none
  uint16_t productId = 0;
  std::string versionBefore;  // as identification read it ("v1.9"); empty when not told
  std::string versionAfter;   // the image's, once every block is verified ("V1.6"); else empty
  std::string image;          // the image's file name
  std::string imageSha256;
  // Who signed the image, or "unsigned"; empty (and not in the line) where
  // no trusted key is installed and the image has no signature.
  std::string signature;
  int64_t blocksCompared = 0;
  int64_t blocksWritten = 0;
  AttemptResult result = AttemptResult::Failed;
  std::string failure;  // why it did not succeed; empty on success
  double seconds = 0;
  std::string program;  // this program's version
};

// The record as one line, with its line feed. Field names: start, end,
// station, port, serial, product ("2dc8:3025"), version_before,
// version_after, image, image_sha256, signature (only where signing is in
// use), blocks_compared, blocks_written, result, failure, seconds, program.
std::string AttemptRecordLine(const AttemptRecord& record);

// The record a line holds; nullopt for a line that is not one (torn by a
// crash, or not ours).
std::optional<AttemptRecord> ParseAttemptRecord(std::string_view line);
// The same for an object already read.
class JsonObject;
std::optional<AttemptRecord> AttemptRecordFrom(const JsonObject& fields);
