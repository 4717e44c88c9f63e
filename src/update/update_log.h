// The update log "1.txt": UTF-16LE with a byte-order mark, a handful of
// fixed lines, rewritten by every update command.
#pragma once

#include <string>
#include <vector>

#include "update/binary_file.h"

extern BinaryFile g_fileImage;
extern BinaryFile g_fileLog;

constexpr const char* kLogFileName = "1.txt";

// Log lines, exactly as written.
constexpr const char* kLogOpeningFile = "打开文件\r\n";
constexpr const char* kLogFileOpened = "打开文件成功\r\n";
constexpr const char* kLogReadCrc = "读取crc\r\n";
constexpr const char* kFileMismatch = "文件不匹配";  // also a message; no line end
// An update stopped by an interrupt, with or without having changed the
// controller.
constexpr const char* kLogInterruptedPartly = "更新已中断，手柄中为部分新固件\r\n";
constexpr const char* kLogInterruptedUnchanged = "更新已中断，未写入\r\n";

// Creates the log in exeDir (empty: skip it) and writes its byte-order
// mark. When that folder is not writable, or holds something under the
// log's name that is not a file of its own (a link, a device: left alone,
// and said in *refusedBeside), the log goes to the user's own folder for
// it ($XDG_STATE_HOME/korvex-update on Linux, %LOCALAPPDATA%\Korvex Update
// on Windows); when that fails too, g_fileLog stays closed and the update
// goes on without a log. A name that is the image being read (keep) is
// passed over as a planted one is. Returns the path used, or empty.
std::string CreateUpdateLog(const std::string& exeDir, std::string* refusedBeside = nullptr,
                            const std::string& keep = {});

// Creates the log as path, with the same care for what is planted under
// that name and for keep. When it cannot be (the reason in *refused), the
// log goes to the user's own folder under the same file name, as 1.txt
// would. Returns the path used, or empty.
std::string CreateUpdateLogAt(const std::string& path, std::string* refused,
                              const std::string& keep = {});

// The files CreateUpdateLog(DefaultLogDirectory()) may write, first
// choice first.
std::vector<std::string> DefaultLogPaths();

// Appends text (UTF-8 here) to g_fileLog as UTF-16LE code units; does
// nothing when no log is open.
void WriteLogText(const std::string& text);

// UTF-8 to UTF-16 code units, little-endian bytes.
std::string Utf8ToUtf16Le(const std::string& text);

// Where the log goes first: beside a program run from its build or
// unpacked folder; nowhere for an installed program ("", so the user's
// folder), since the system's program folder is not for logs, whoever runs
// it.
std::string DefaultLogDirectory();
