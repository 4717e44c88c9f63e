/*
 * Creates the update log and writes text into it as UTF-16LE. CreateUpdateLog and
 * CreateUpdateLogAt both close the current log, try the preferred place and then the user's own
 * folder through OpenWithBom, and leave the result in the shared g_fileLog. WriteLogText converts
 * with Utf8ToUtf16Le and appends there, so a log must be created before lines are written, or they
 * are dropped.
 */
#include "update/update_log.h"

#include <cstdint>

#include "device/host_system.h"

BinaryFile g_fileImage;
BinaryFile g_fileLog;

namespace {

constexpr const char* kIsTheImage = "it is the firmware image";

// *why: the reason path was not opened, when it was refused.
bool OpenWithBom(const std::string& path, const std::string& keep, std::string* why = nullptr) {
  // Opening empties the file: the image it may be is never opened so.
  if (!keep.empty() && HostSameFile(path, keep)) {
    if (why != nullptr) *why = kIsTheImage;
    return false;
  }
  if (!g_fileLog.Open(path, BinaryFile::Mode::CreateWrite)) {
    // Only a refusal fills why; a plain failure leaves it empty, which is how the callers tell the
    // two apart.
    if (why != nullptr && g_fileLog.Refused()) *why = g_fileLog.LastError();
    return false;
  }
  static constexpr uint8_t kBom[2] = {0xFF, 0xFE};
  return g_fileLog.Write(kBom, sizeof kBom);
}

// The file name of path; both separators count, since a name given on
// Windows may use either.
std::string LastPathPart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string CreateUpdateLog(const std::string& exeDir, std::string* refusedBeside,
                            const std::string& keep) {
  g_fileLog.Close();
  if (!exeDir.empty()) {
    const std::string besideProgram = HostJoinPath(exeDir, kLogFileName);
    std::string why;
    if (OpenWithBom(besideProgram, keep, &why)) return besideProgram;
    if (!why.empty() && refusedBeside != nullptr) *refusedBeside = besideProgram + ": " + why;
  }

  const std::string stateDir = HostLogFallbackDirectory();
  if (!stateDir.empty()) {
    const std::string fallback = HostJoinPath(stateDir, kLogFileName);
    std::string why;
    if (OpenWithBom(fallback, keep, &why)) return fallback;
    // Said, so that a run without a log is not taken for one with it.
    if (why == kIsTheImage && refusedBeside != nullptr) *refusedBeside = fallback + ": " + why;
  }
  // OpenWithBom returns false without closing the file when the mark cannot be written; once
  // closed here, WriteLogText sees no log.
  g_fileLog.Close();
  return {};
}

std::vector<std::string> DefaultLogPaths() {
  std::vector<std::string> paths;
  const std::string beside = DefaultLogDirectory();
  if (!beside.empty()) paths.push_back(HostJoinPath(beside, kLogFileName));
  const std::string stateDir = HostLogFallbackDirectory();
  if (!stateDir.empty()) paths.push_back(HostJoinPath(stateDir, kLogFileName));
  return paths;
}

std::string CreateUpdateLogAt(const std::string& path, std::string* refused,
                              const std::string& keep) {
  g_fileLog.Close();
  std::string why;
  if (OpenWithBom(path, keep, &why)) return path;
  if (refused != nullptr) *refused = path + ": " + (why.empty() ? g_fileLog.LastError() : why);
  const std::string stateDir = HostLogFallbackDirectory();
  const std::string name = LastPathPart(path);
  // A path that ends in a separator has no last part, and "." or ".." would name a folder, not a
  // log.
  if (!stateDir.empty() && !name.empty() && name != "." && name != "..") {
    const std::string fallback = HostJoinPath(stateDir, name);
    if (fallback != path && OpenWithBom(fallback, keep)) return fallback;
  }
  g_fileLog.Close();
  return {};
}

std::string Utf8ToUtf16Le(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // Stays U+FFFD for a byte that cannot lead a sequence, such as a lone 0x80, which is then
    // passed over by itself.
    uint32_t cp = 0xFFFD;
    size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    }
    // A sequence cut off by the end of the text becomes one U+FFFD; decoding it would read past
    // the end.
    if (extra > 0 && i + extra >= text.size()) {
      put(0xFFFD);
      break;
    }
    // Each following byte adds six bits: E6 89 93 gives 6, then 0x189, then 0x6253.
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

void WriteLogText(const std::string& text) {
  if (!g_fileLog.IsOpen()) return;
  const std::string bytes = Utf8ToUtf16Le(text);
  // A failed log write must not stop an update; the log is only a trace.
  g_fileLog.Write(bytes.data(), bytes.size());
}

std::string DefaultLogDirectory() {
  return HostIsInstalledProgram() ? std::string() : HostExecutableDirectory();
}
