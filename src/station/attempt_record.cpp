/*
 * Converts attempt records to JSON lines and back. AttemptRecordLine writes the fields in a fixed
 * order; ParseAttemptRecord reads a line into a JsonObject and leaves the rest to
 * AttemptRecordFrom, which also serves callers that already hold the object. Both directions share
 * one table of result words. Reading is strict about four fields and lenient about the others,
 * which fall back to the record's defaults.
 */
#include "station/attempt_record.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "update/json_line.h"
#include "update/json_reader.h"

namespace {

// Indexed by the value of AttemptResult, so the order must follow the enum. Rewording an entry
// makes lines already written with the old word unreadable.
constexpr const char* kResultNames[] = {"success", "failed",  "already current",
                                        "refused", "stopped", "started"};

std::string ProductText(uint16_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "2dc8:%04x", productId);
  return text;
}

// Takes a whole non-negative decimal number: "12" passes, while "", "12x" and "-1" do not. On
// failure *value is left as it was.
bool ParseInteger(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || parsed < 0) return false;
  *value = parsed;
  return true;
}

}  // namespace

const char* AttemptResultName(AttemptResult result) {
  return kResultNames[static_cast<int>(result)];
}

std::optional<AttemptResult> AttemptResultFromName(std::string_view name) {
  // The bound is the table's length and has to grow with it, or a new result could be written but
  // not read back.
  for (int i = 0; i < 6; ++i) {
    if (name == kResultNames[i]) return static_cast<AttemptResult>(i);
  }
  return std::nullopt;
}

std::string AttemptRecordLine(const AttemptRecord& record) {
  JsonLine line;
  line.Add("start", record.start)
      .Add("end", record.end)
      .Add("station", record.station)
      .Add("port", record.port)
      .Add("serial", record.serial)
      .Add("product", ProductText(record.productId))
      .Add("version_before", record.versionBefore)
      .Add("version_after", record.versionAfter)
      .Add("image", record.image)
      .Add("image_sha256", record.imageSha256);
  if (!record.signature.empty()) line.Add("signature", record.signature);
  return line.Add("blocks_compared", record.blocksCompared)
      .Add("blocks_written", record.blocksWritten)
      .Add("result", AttemptResultName(record.result))
      .Add("failure", record.failure)
      .AddDecimal("seconds", record.seconds)
      .Add("program", record.program)
      .Text();
}

std::optional<AttemptRecord> ParseAttemptRecord(std::string_view line) {
  const std::optional<JsonObject> fields = ReadJsonObject(line);
  if (!fields) return std::nullopt;
  return AttemptRecordFrom(*fields);
}

std::optional<AttemptRecord> AttemptRecordFrom(const JsonObject& fields) {
  // The end must be present even on the line of a start, where it is an empty text. This check
  // also makes the dereference of "result" below valid.
  for (const char* key : {"start", "end", "port", "result"}) {
    if (!fields.String(key)) return std::nullopt;
  }
  const std::optional<AttemptResult> result = AttemptResultFromName(*fields.String("result"));
  if (!result) return std::nullopt;
  AttemptRecord record;
  record.result = *result;
  // A text of another type (a number where a text belongs) is kept as
  // written; the record is still the record.
  const auto text = [&fields](const char* key) {
    const JsonObject::Value* value = fields.Find(key);
    // A missing field and a null both read as empty, so a line written without a signature still
    // parses.
    return value == nullptr || value->type == JsonObject::Type::Null ? std::string() : value->text;
  };
  record.start = text("start");
  record.end = text("end");
  record.station = text("station");
  record.port = text("port");
  record.serial = text("serial");
  const std::string product = text("product");
  // Five characters of prefix and four hex digits: "2dc8:3025" gives 0x3025. Any other shape
  // leaves the product 0.
  if (product.size() == 9 && product.compare(0, 5, "2dc8:") == 0) {
    record.productId = static_cast<uint16_t>(std::strtoul(product.c_str() + 5, nullptr, 16));
  }
  record.versionBefore = text("version_before");
  record.versionAfter = text("version_after");
  record.image = text("image");
  record.imageSha256 = text("image_sha256");
  record.signature = text("signature");
  // The result is ignored on purpose: a missing or malformed count stays 0 and does not cost the
  // record.
  ParseInteger(text("blocks_compared"), &record.blocksCompared);
  ParseInteger(text("blocks_written"), &record.blocksWritten);
  record.failure = text("failure");
  // Not strtod: the user's locale may read "12.5" as 12.
  const std::string seconds = text("seconds");
  // from_chars leaves its target alone when nothing parses, so an empty text keeps seconds at 0.
  std::from_chars(seconds.data(), seconds.data() + seconds.size(), record.seconds);
  record.program = text("program");
  return record;
}
