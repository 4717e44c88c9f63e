/*
 * Opens the update log and writes text to it as UTF-16LE. Either create function closes the shared
 * g_fileLog, tries the wanted place and then the user's folder, and leaves the file open on
 * success. WriteLogText uses whatever is open, so one of them has to run first for its text to be
 * kept.
 */
#include "update/update_log.h"

#include <cstdint>

#include "device/host_system.h"

BinaryFile g_fileImage;
BinaryFile g_fileLog;

namespace {

// Also false when the file opens but the mark cannot be written; g_fileLog may then still be open,
// hence the Close at the end of both create functions.
bool OpenWithBom(const std::string& path) {
  if (!g_fileLog.Open(path, BinaryFile::Mode::CreateWrite)) return false;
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

std::string CreateUpdateLog(const std::string& exeDir, std::string* refusedBeside) {
  g_fileLog.Close();
  if (!exeDir.empty()) {
    const std::string besideProgram = HostJoinPath(exeDir, kLogFileName);
    if (OpenWithBom(besideProgram)) return besideProgram;
    // Only a refusal is reported; other failures go on to the fallback without a word.
    if (g_fileLog.Refused() && refusedBeside != nullptr) {
      *refusedBeside = besideProgram + ": " + g_fileLog.LastError();
    }
  }

  const std::string stateDir = HostLogFallbackDirectory();
  if (!stateDir.empty()) {
    const std::string fallback = HostJoinPath(stateDir, kLogFileName);
    if (OpenWithBom(fallback)) return fallback;
  }
  g_fileLog.Close();
  return {};
}

std::string CreateUpdateLogAt(const std::string& path, std::string* refused) {
  g_fileLog.Close();
  if (OpenWithBom(path)) return path;
  // The reason is taken now, before the fallback attempt uses the same g_fileLog.
  if (refused != nullptr) *refused = path + ": " + g_fileLog.LastError();
  const std::string stateDir = HostLogFallbackDirectory();
  const std::string name = LastPathPart(path);
  // A path ending in a separator has no name to use in the other folder.
  if (!stateDir.empty() && !name.empty() && name != "." && name != "..") {
    const std::string fallback = HostJoinPath(stateDir, name);
    if (fallback != path && OpenWithBom(fallback)) return fallback;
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
    // Stays U+FFFD for a byte that cannot start a sequence, which is then skipped alone.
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
    // The text ends inside a sequence: one U+FFFD stands for the rest, and nothing is read past
    // the end.
    if (extra > 0 && i + extra >= text.size()) {
      put(0xFFFD);
      break;
    }
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: 0x1F600 becomes D83D DE00, stored as 3D D8 00
      // DE.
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
