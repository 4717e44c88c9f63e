#include "sim/replay_controller.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "device/hid.h"
#include "device/host_system.h"
#include "update/inert_text.h"
#include "update/json_reader.h"

namespace {

// A trace of the largest image is some tens of MiB.
constexpr size_t kMaxTraceBytes = size_t{1} << 30;

// The longest line a trace can hold: its header names a path and the
// system; every other line is some two hundred bytes.
constexpr size_t kMaxTraceLineBytes = 64 * 1024;

// The trace format WireTrace writes.
constexpr int64_t kTraceFormat = 1;

// As the trace writes a USB id: four lowercase hex digits.
std::optional<uint16_t> HexId(const std::optional<std::string>& text) {
  if (!text || text->size() != 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : *text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<uint16_t>(value);
}

// The fields of a request whose bytes differ, as a person names them:
// "the CRC and the data".
std::string DifferingFields(const Payload& a, const Payload& b) {
  struct Field {
    size_t from, to;
    const char* name;
  };
  std::vector<Field> fields;
  if (a[CommandFrame::kCommand] == CMD_WRITE_RECORD) {
    fields = {{0, RecordFrame::kIndex, "the command"},
              {RecordFrame::kIndex, RecordFrame::kSum, "the number"},
              {RecordFrame::kSum, RecordFrame::kRecord, "the sum"},
              {RecordFrame::kRecord, kPayloadSize, "the record"}};
  } else {
    const uint16_t command = GetU16(&a[CommandFrame::kCommand]);
    const bool crcForm = command == CMD_WRITE_DATA || command == CMD_SET_INFO;
    fields = {
        {0, CommandFrame::kReserved, "the command"},
        {CommandFrame::kReserved, CommandFrame::kLength, "the reserved bytes"},
        {CommandFrame::kLength, crcForm ? CommandFrame::kCrc : CommandFrame::kSize, "the length"},
        {CommandFrame::kSize, CommandFrame::kAddress, "the size"},
        {CommandFrame::kAddress, CommandFrame::kData, "the address"},
        {CommandFrame::kData, kPayloadSize, "the data"}};
    if (crcForm)
      fields.insert(fields.begin() + 3, {CommandFrame::kCrc, CommandFrame::kSize, "the CRC"});
  }
  std::vector<std::string> names;
  for (const Field& field : fields) {
    for (size_t i = field.from; i < field.to; ++i) {
      if (a[i] != b[i]) {
        names.emplace_back(field.name);
        break;
      }
    }
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Takes exactly two lowercase digits per payload byte. Each digit shifts the value left by four
// bits: "3f" goes from 3 to 0x30 and then to 0x3f. On false the payload may already be partly
// filled, so callers must not use it.
bool FromHex(const std::string& hex, Payload* payload) {
  if (hex.size() != 2 * payload->size()) return false;
  for (size_t i = 0; i < payload->size(); ++i) {
    unsigned value = 0;
    for (const char c : {hex[2 * i], hex[2 * i + 1]}) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return false;
      }
    }
    (*payload)[i] = static_cast<uint8_t>(value);
  }
  return true;
}

const char* CommandName(uint16_t command) {
  switch (command) {
    case CMD_WRITE_DATA:
      return "write data";
    case CMD_ERASE:
      return "erase";
    case CMD_FINISH:
      return "finish";
    case CMD_GET_VERSION:
      return "version query";
    case CMD_GET_INFO:
      return "information";
    case CMD_SAVE_HEAD:
      return "save head";
    case CMD_BLOCK_CRC:
      return "block CRC";
    case CMD_SET_INFO:
      return "set information";
    default:
      return "unknown";
  }
}

}  // namespace

std::string DescribeRequest(const Payload& request) {
  char text[128];
  // A record write is known by its first byte alone, so it has to be tested before the command is
  // read as a 16-bit number below.
  if (request[CommandFrame::kCommand] == CMD_WRITE_RECORD) {
    std::snprintf(text, sizeof text, "command 0x0b (write record) number %u",
                  unsigned{request[RecordFrame::kIndex]});
    return text;
  }
  const uint16_t command = GetU16(&request[CommandFrame::kCommand]);
  std::snprintf(text, sizeof text, "command 0x%02x (%s) at 0x%08x, size %u", unsigned{command},
                CommandName(command), GetU32(&request[CommandFrame::kAddress]),
                GetU32(&request[CommandFrame::kSize]));
  return text;
}

// Takes a trace one line at a time, so that only its exchanges are held
// however large the file; a line is handled once the next is known (an
// older failed write is told by the line after it).
class ReplayController::Reader {
 public:
  Reader(ReplayController& replay, std::string path) : m_replay(replay), m_path(std::move(path)) {}

  // false (with *error) once the trace is refused.
  bool Line(const JsonLineSplitter::Line& line, std::string* error) {
    if (line.tooLong) return Refuse(m_path + " holds a line longer than any trace line", error);
    Pending next;
    next.number = line.number;
    next.hasLineFeed = line.hasLineFeed;
    next.blank = line.text.find_first_not_of(" \t\r") == std::string_view::npos;
    if (!next.blank) next.object = ReadJsonObject(line.text);
    if (m_pending && !Take(*m_pending, &next, error)) return false;
    m_pending = std::move(next);
    return true;
  }

  // The end of the trace.
  bool End(std::string* error) {
    if (!m_pending) return Refuse(NotATrace(), error);
    if (!Take(*m_pending, nullptr, error)) return false;
    if (m_fault != kNone) LeaveAt(m_fault);
    return true;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  struct Pending {
    uint64_t number = 0;
    bool hasLineFeed = true;  // false: a crash may have cut it
    bool blank = false;
    std::optional<JsonObject> object;  // none: not one JSON object
  };

  std::string NotATrace() const {
    return m_path + " is not a trace of this program (its first line does not say so)";
  }
  static bool Refuse(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }

  bool Header(const Pending& line, std::string* error) {
    if (!line.object || line.object->String("trace") != "korvex-update") {
      return Refuse(NotATrace(), error);
    }
    const JsonObject& header = *line.object;
    const std::optional<int64_t> format = header.Integer("format");
    if (format != kTraceFormat) {
      const JsonObject::Value* written = header.Find("format");
      return Refuse(m_path + " is a trace in format " +
                        (written != nullptr && written->type == JsonObject::Type::Number
                             ? written->text
                             : std::string("none")) +
                        "; this program reads format " + std::to_string(kTraceFormat) + " only",
                    error);
    }
    const auto vendor = HexId(header.String("vendor"));
    const auto product = HexId(header.String("product"));
    if (!vendor || !product) {
      return Refuse(m_path + " does not name the controller it was recorded with", error);
    }
    HidDeviceInfo recorded;
    recorded.vendorId = *vendor;
    recorded.productId = *product;
    if (!IsAcceptedProduct(recorded)) {
      return Refuse(m_path + " was recorded with a device this program does not update (vendor " +
                        *header.String("vendor") + ", product " + *header.String("product") + ")",
                    error);
    }
    m_replay.m_vendorId = *vendor;
    m_replay.m_productId = *product;
    // Shown as the device's path: a trace from elsewhere may hold any text.
    m_replay.m_path = InertText(header.String("path").value_or(""));
    return true;
  }

  // A failed read or write is the controller leaving when nothing crosses
  // the wire after it before a removal or the end of the trace; the
  // controller then left at the first of them.
  void LeaveAt(size_t index) {
    std::deque<Exchange>& exchanges = m_replay.m_exchanges;
    exchanges[index].leaves = true;
    exchanges[index].readFails = false;  // every read fails once it has left
    for (size_t j = index + 1; j < exchanges.size(); ++j) exchanges[j].whileGone = true;
    m_left = index;
    m_fault = kNone;
  }
  void ComeBack() {
    m_replay.m_exchanges[m_left].comesBack = true;
    m_left = kNone;
  }

  // next is the line after line, if any.
  bool Take(const Pending& line, const Pending* next, std::string* error) {
    if (line.number == 1) return Header(line, error);
    if (line.blank) return true;
    std::deque<Exchange>& exchanges = m_replay.m_exchanges;
    const std::string where = m_path + ": line " + std::to_string(line.number);
    const std::optional<int64_t> t = line.object ? line.object->Integer("t") : std::nullopt;
    if (!t) {
      if (!line.hasLineFeed) return true;  // the tear
      return Refuse(where + " is not a trace line", error);
    }
    const JsonObject& fields = *line.object;
    const auto dir = fields.String("dir");
    const auto event = fields.String("event");
    const auto data = fields.String("data");
    const bool failedWrite = event == "write-error" && data;
    if (!dir && !failedWrite) {
      // Time-outs follow from the replies; an open is the program's own.
      if (!event) return true;
      if (*event == "write-error" && !exchanges.empty() && !exchanges.back().crossed) {
        return true;  // of a failed write recorded the older way, taken with its request
      } else if (*event == "read-error" && !exchanges.empty() && m_left == kNone) {
        exchanges.back().readFails = true;
        if (m_fault == kNone) m_fault = exchanges.size() - 1;
      } else if (*event == "removal" && !exchanges.empty() && m_left == kNone) {
        LeaveAt(m_fault != kNone ? m_fault : exchanges.size() - 1);
      } else if (*event == "arrival" && m_left != kNone) {
        ComeBack();
      }
      return true;
    }
    Payload payload{};
    if (!data || !FromHex(*data, &payload)) {
      if (!line.hasLineFeed) return true;
      return Refuse(where + " does not hold 64 bytes in hex", error);
    }
    const bool olderFailedWrite = next != nullptr && next->object &&
                                  next->object->String("event") == "write-error" &&
                                  !next->object->Has("data");
    if (failedWrite || (*dir == "out" && olderFailedWrite)) {
      Exchange exchange{payload, {}, 0};
      exchange.crossed = false;
      exchange.whileGone = m_left != kNone;
      exchanges.push_back(exchange);
      m_requestTimes.push_back(*t);
      if (m_left == kNone && m_fault == kNone) m_fault = exchanges.size() - 1;
    } else if (*dir == "out") {
      // A request that crossed: the controller is there (again).
      if (m_left != kNone) ComeBack();
      m_fault = kNone;
      exchanges.push_back({payload, {}, 0});
      m_requestTimes.push_back(*t);
    } else if (m_left == kNone) {
      // A reply belongs to the last request that reached the controller.
      size_t k = exchanges.size();
      while (k > 0 && !exchanges[k - 1].crossed) --k;
      if (k == 0) return true;
      Exchange& exchange = exchanges[k - 1];
      if (exchange.replies.empty()) {
        const int64_t us = *t - m_requestTimes[k - 1];
        exchange.delayMs = us > 0 ? static_cast<uint32_t>(us / 1000) : 0;
      }
      exchange.replies.push_back(payload);
      m_fault = kNone;
    }
    return true;
  }

 private:
  ReplayController& m_replay;
  const std::string m_path;
  std::optional<Pending> m_pending;
  std::deque<int64_t> m_requestTimes;
  size_t m_fault = kNone;
  size_t m_left = kNone;  // the exchange after which it is away
};

std::shared_ptr<ReplayController> ReplayController::Load(const std::string& path, bool fast,
                                                         std::string* error) {
  const std::string shown = InertText(path);
  // Read as an image is: a FIFO or a device is refused, never waited on.
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Read, error);
  if (!file) {
    *error = "cannot read " + shown + ": " + *error;
    return nullptr;
  }
  HostFile::Kind kind = HostFile::Kind::Other;
  uint64_t size = 0;
  if (!file->Describe(&kind, &size, error)) return nullptr;
  if (kind != HostFile::Kind::Regular) {
    *error = "cannot read " + shown + ": it is not a regular file";
    return nullptr;
  }
  std::shared_ptr<ReplayController> replay(new ReplayController());
  replay->m_fast = fast;
  Reader reader(*replay, shown);
  JsonLineSplitter lines(kMaxTraceLineBytes, [&reader, error](const JsonLineSplitter::Line& line) {
    return reader.Line(line, error);
  });
  switch (ReadJsonLines(*file, lines, kMaxTraceBytes, error)) {
    case JsonLinesEnd::Read:
      break;
    case JsonLinesEnd::Stopped:
      return nullptr;
    case JsonLinesEnd::ReadFailed:
      *error = "cannot read " + shown + ": " + *error;
      return nullptr;
    case JsonLinesEnd::TooLarge:
      *error = shown + " is larger than any trace of one update";
      return nullptr;
  }
  if (!reader.End(error)) return nullptr;
  return replay;
}

std::shared_ptr<ReplayController> ReplayController::Parse(const std::string& text,
                                                          const std::string& path, bool fast,
                                                          std::string* error) {
  std::shared_ptr<ReplayController> replay(new ReplayController());
  replay->m_fast = fast;
  Reader reader(*replay, InertText(path));
  JsonLineSplitter lines(kMaxTraceLineBytes, [&reader, error](const JsonLineSplitter::Line& line) {
    return reader.Line(line, error);
  });
  if (!lines.Feed(text) || !lines.Finish() || !reader.End(error)) return nullptr;
  return replay;
}

ControllerResponse ReplayController::HandleOutputReport(const uint8_t* report, size_t length) {
  Payload request{};
  for (size_t i = 1; i < length && i <= request.size(); ++i) request[i - 1] = report[i];
  std::lock_guard lock(m_mutex);
  ControllerResponse response;
  if (!m_divergence.empty()) {
    response.unplug = true;
    return response;
  }
  // The controller is back at once, where the recorded one took its time:
  // a write the recorded program tried while it was away fails as it did
  // then, and any other request comes after all of those.
  if (m_next < m_exchanges.size() && m_exchanges[m_next].whileGone &&
      m_exchanges[m_next].request != request) {
    while (m_next < m_exchanges.size() && m_exchanges[m_next].whileGone) ++m_next;
  }
  const size_t n = m_next + 1;
  if (m_next >= m_exchanges.size()) {
    m_divergence = "replay diverged at request " + std::to_string(n) +
                   ": the trace has no more requests, the program sent " + DescribeRequest(request);
  } else if (m_exchanges[m_next].request != request) {
    const Payload& recorded = m_exchanges[m_next].request;
    size_t offset = 0;
    while (offset < request.size() && recorded[offset] == request[offset]) ++offset;
    m_divergence = "replay diverged at request " + std::to_string(n) + ": the trace has " +
                   DescribeRequest(recorded) + ", the program sent " + DescribeRequest(request) +
                   " (first different byte: " + std::to_string(offset) + ", in " +
                   DifferingFields(recorded, request) + ")";
  }
  if (!m_divergence.empty()) {
    // Stop answering for good: the controller leaves, and the run ends at
    // once instead of waiting out every retry.
    response.unplug = true;
    return response;
  }
  const Exchange& exchange = m_exchanges[m_next++];
  response.replies = exchange.replies;
  response.delayMs = m_fast ? 0 : exchange.delayMs;
  response.writeFails = !exchange.crossed;
  response.readFails = exchange.readFails;
  response.leavesAfterReplies = exchange.leaves;
  response.comesBack = exchange.comesBack;
  return response;
}

std::string ReplayController::Divergence() const {
  std::lock_guard lock(m_mutex);
  return m_divergence;
}

std::string ReplayController::Mismatch() const {
  std::lock_guard lock(m_mutex);
  if (!m_divergence.empty()) return m_divergence;
  size_t next = m_next;
  while (next < m_exchanges.size() && m_exchanges[next].whileGone) ++next;
  if (next >= m_exchanges.size()) return {};
  return "replay diverged at request " + std::to_string(next + 1) + ": the trace has " +
         DescribeRequest(m_exchanges[next].request) + ", the program sent no more requests";
}
