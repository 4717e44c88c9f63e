// What the station window should say, from the core's texts in the
// language asked for; apart from the driver: the core's headers and
// <windows.h> do not mix.
#pragma once

#include <string>
#include <vector>

enum class Said {
  Title,
  ChooseImage,
  Start,
  Stop,
  EndUpdates,
  MessageName,
  TilesName,
  PlugIn,
  Stopping,
  Stopped,
  Cancelled,
  CliMissingStart,   // the text before its folder
  CloseQuestionEnd,  // the text after the number
  CannotWriteStart,  // the text before why
};

std::string Expected(Said what, bool chinese);
// The large word of a result: "SUCCESS" or "FAILED".
std::string ExpectedResultWord(bool failed, bool chinese);
// "Update progress, port P".
std::string ExpectedBarName(const std::string& port, bool chinese);
// The confirmation the image asks for, and the image line at the top.
std::string ExpectedConfirmation(const std::string& image);
std::string ExpectedImageLine(const std::string& image, bool chinese);

struct ReadRecord {
  std::string port;
  std::string result;  // "success", "failed", ...
  std::string failure;
  std::string signature;  // the signer, "unsigned", or empty without keys
};
// The records of a station's file; false when a line is not one.
bool ReadRecords(const std::string& path, std::vector<ReadRecord>* records);
