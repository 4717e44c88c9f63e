// A record file of any content, read in reads of any size: the reading
// ends, each record it gives writes and reads back the same and has real
// times, the lines it passes over come in order; and the JSON reader takes
// a text as one object exactly when the library alone would; a catalog
// read from it writes and reads back the same.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/host_system.h"
#include "station/record_reader.h"
#include "update/catalog.h"
#include "update/json_reader.h"

namespace {

class MemoryFile : public HostFile {
 public:
  MemoryFile(std::string_view bytes, size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}
  bool Describe(Kind* kind, uint64_t* size, std::string*) override {
    *kind = Kind::Regular;
    *size = m_bytes.size();
    return true;
  }
  int64_t Read(void* buffer, size_t count, std::string*) override {
    const size_t n = std::min({count, m_chunk, m_bytes.size() - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int64_t>(n);
  }
  bool WriteAll(const void*, size_t, std::string*) override { return false; }
  bool Seek(uint64_t, std::string*) override { return false; }
  bool Sync(std::string*) override { return false; }

 private:
  std::string_view m_bytes;
  size_t m_chunk;
  size_t m_at = 0;
};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  MemoryFile file(bytes, chunk);
  uint64_t lastSkipped = 0;
  RecordReaderEvents events;
  events.record = [](const AttemptRecord& record) {
    const std::string line = AttemptRecordLine(record);
    const std::optional<AttemptRecord> back = ParseAttemptRecord(line);
    if (!back || AttemptRecordLine(*back) != line)
      Broken("a record read does not read back the same");
  };
  events.skipped = [&lastSkipped](uint64_t line, SkippedLine) {
    if (line <= lastSkipped) Broken("lines passed over out of order");
    lastSkipped = line;
  };
  std::string error;
  if (!ReadRecords(file, events, &error)) Broken("a read from memory failed");

  const bool object = ReadJsonObject(bytes).has_value();
  bool library = nlohmann::json::accept(bytes);
  if (library) library = nlohmann::json::parse(bytes, nullptr, false).is_object();
  if (object != library) Broken("the reader and the library disagree on one object");

  // A catalog read is one the maker's tool writes back the same, and that
  // text reads again.
  Catalog catalog;
  if (ParseCatalog(bytes, &catalog, &error)) {
    const std::string written = CatalogText(catalog);
    Catalog again;
    if (!ParseCatalog(written, &again, &error) || CatalogText(again) != written)
      Broken("a catalog read does not write and read back the same");
  } else if (error.empty()) {
    Broken("a catalog refused without a reason");
  }
  return 0;
}
