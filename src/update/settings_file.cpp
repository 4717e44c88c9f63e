/*
 * Looks one key up in a list of settings files, read in the order given, so that the last line
 * that sets the key wins, within a file as well as between files. Missing files are skipped
 * silently, those that cannot be opened or are too large with a warning. from must not be null;
 * warnings may be.
 */
#include "update/settings_file.h"

#include "device/host_system.h"
#include "update/binary_file.h"
#include "update/inert_text.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// A settings file holds a few lines; anything larger is not one.
constexpr uint64_t kMaxSettingsBytes = 64u << 10;

}  // namespace

std::string ReadSetting(const std::vector<std::string>& files, const std::string& key,
                        std::string* from, std::vector<std::string>* warnings) {
  std::string value;
  for (const std::string& path : files) {
    if (path.empty() || HostPathKindAt(path) == HostPathKind::Missing) continue;
    BinaryFile file;
    if (!file.OpenSmall(path, kMaxSettingsBytes, "it is larger than 64 KiB")) {
      if (warnings != nullptr) {
        warnings->push_back("the settings file " + InertText(path) +
                            " is passed over: " + file.LastError());
      }
      continue;
    }
    std::string text;
    file.UseContents([&text](const uint8_t* data, size_t size) {
      text.assign(reinterpret_cast<const char*>(data), size);
    });
    // Some editors put a UTF-8 byte-order mark first; left in, it would become part of the first
    // line's key.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    size_t start = 0;
    // start may equal the size, which gives one last empty line; after it end + 1 passes the size
    // and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = Trimmed(text.substr(start, end - start));
      start = end + 1;
      if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
      const size_t equals = line.find('=');
      if (equals == std::string::npos || Trimmed(line.substr(0, equals)) != key) continue;
      std::string found = Trimmed(line.substr(equals + 1));
      if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
        found = found.substr(1, found.size() - 2);
      }
      // An empty value counts too: "key =" in a later file clears what an earlier one set.
      value = found;
      *from = path;
    }
  }
  return value;
}
