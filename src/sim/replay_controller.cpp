#include "sim/replay_controller.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "device/hid.h"
#include "device/host_system.h"

namespace {

// A trace of the largest image is some tens of MiB.
constexpr size_t kMaxTraceBytes = size_t{1} << 30;

// The longest line a trace can hold: its header names a path and the
// system; every other line is some two hundred bytes.
constexpr size_t kMaxTraceLineBytes = 64 * 1024;

// The trace format WireTrace writes.
constexpr int64_t kTraceFormat = 1;

// Where the value of "key" starts in one JSON object line, in any spacing
// and key order; npos when the line has no such key.
size_t ValueStart(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  for (size_t at = line.find(quoted); at != std::string::npos; at = line.find(quoted, at + 1)) {
    size_t i = at + quoted.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') continue;  // a value that reads like the key
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
  }
  return std::string::npos;
}

// The fields a trace has: a string without escapes, or a whole number.
std::optional<std::string> StringField(const std::string& line, const std::string& key) {
  const size_t at = ValueStart(line, key);
  if (at == std::string::npos || at >= line.size() || line[at] != '"') return std::nullopt;
  const size_t start = at + 1;
  const size_t end = line.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(start, end - start);
}

std::optional<int64_t> NumberField(const std::string& line, const std::string& key) {
  const size_t at = ValueStart(line, key);
  if (at == std::string::npos) return std::nullopt;
  const char* start = line.c_str() + at;
  char* end = nullptr;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) return std::nullopt;
  return value;
}

// Without the spaces and the CR (a trace passed through another system)
// around a line.
std::string Trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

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

  // One line without its line feed; false (with *error) once the trace is refused.
  bool Line(std::string line, std::string* error) {
    line = Trimmed(line);
    if (m_pending) {
      if (!Take(*m_pending, &line, false, error)) return false;
    }
    m_pending = std::move(line);
    ++m_number;
    return true;
  }

  // The end of the trace; endsWithLineEnd false when the last line lacks
  // its line feed (a crash may have cut it).
  bool End(bool endsWithLineEnd, std::string* error) {
    if (m_number == 0) return Refuse(NotATrace(), error);
    m_endsWithLineEnd = endsWithLineEnd;
    if (m_pending && !Take(*m_pending, nullptr, true, error)) return false;
    if (m_fault != kNone) LeaveAt(m_fault);
    return true;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  std::string NotATrace() const {
    return m_path + " is not a trace of this program (its first line does not say so)";
  }
  static bool Refuse(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }

  bool Header(const std::string& line, std::string* error) {
    if (line.rfind('{', 0) != 0 || StringField(line, "trace") != "korvex-update") {
      return Refuse(NotATrace(), error);
    }
    const auto format = NumberField(line, "format");
    if (format != kTraceFormat) {
      return Refuse(m_path + " is a trace in format " +
                        (format ? std::to_string(*format) : std::string("none")) +
                        "; this program reads format " + std::to_string(kTraceFormat) + " only",
                    error);
    }
    const auto vendor = HexId(StringField(line, "vendor"));
    const auto product = HexId(StringField(line, "product"));
    if (!vendor || !product) {
      return Refuse(m_path + " does not name the controller it was recorded with", error);
    }
    HidDeviceInfo recorded;
    recorded.vendorId = *vendor;
    recorded.productId = *product;
    if (!IsAcceptedProduct(recorded)) {
      return Refuse(m_path + " was recorded with a device this program does not update (vendor " +
                        *StringField(line, "vendor") + ", product " +
                        *StringField(line, "product") + ")",
                    error);
    }
    m_replay.m_vendorId = *vendor;
    m_replay.m_productId = *product;
    m_replay.m_path = StringField(line, "path").value_or("");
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

  // line is line m_number of the trace; next the one after it, if any.
  bool Take(const std::string& line, const std::string* next, bool last, std::string* error) {
    if (m_number == 1) return Header(line, error);
    if (line.empty()) return true;
    std::deque<Exchange>& exchanges = m_replay.m_exchanges;
    const std::string where = m_path + ": line " + std::to_string(m_number);
    const bool whole = line.front() == '{' && line.back() == '}';
    const auto t = NumberField(line, "t");
    const auto dir = StringField(line, "dir");
    if (!whole || !t) {
      if (last && !m_endsWithLineEnd) return true;  // the tear
      return Refuse(where + " is not a trace line", error);
    }
    const auto event = StringField(line, "event");
    const bool failedWrite = event && *event == "write-error" && StringField(line, "data");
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
    const auto data = StringField(line, "data");
    if (!data || !FromHex(*data, &payload)) {
      if (last && !m_endsWithLineEnd) return true;
      return Refuse(where + " does not hold 64 bytes in hex", error);
    }
    const bool olderFailedWrite = next != nullptr && StringField(*next, "event") == "write-error" &&
                                  ValueStart(*next, "data") == std::string::npos;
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
  std::optional<std::string> m_pending;
  uint64_t m_number = 0;  // of the pending line, from 1
  bool m_endsWithLineEnd = true;
  std::deque<int64_t> m_requestTimes;
  size_t m_fault = kNone;
  size_t m_left = kNone;  // the exchange after which it is away
};

std::shared_ptr<ReplayController> ReplayController::Load(const std::string& path, bool fast,
                                                         std::string* error) {
  // Read as an image is: a FIFO or a device is refused, never waited on.
  std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Read, error);
  if (!file) {
    *error = "cannot read " + path + ": " + *error;
    return nullptr;
  }
  HostFile::Kind kind = HostFile::Kind::Other;
  uint64_t size = 0;
  if (!file->Describe(&kind, &size, error)) return nullptr;
  if (kind != HostFile::Kind::Regular) {
    *error = "cannot read " + path + ": it is not a regular file";
    return nullptr;
  }
  std::shared_ptr<ReplayController> replay(new ReplayController());
  replay->m_fast = fast;
  Reader reader(*replay, path);
  std::string line;
  uint64_t total = 0;
  std::vector<char> buffer(65536);
  for (;;) {
    const int64_t got = file->Read(buffer.data(), buffer.size(), error);
    if (got < 0) {
      *error = "cannot read " + path + ": " + *error;
      return nullptr;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > kMaxTraceBytes) {
      *error = path + " is larger than any trace of one update";
      return nullptr;
    }
    std::string_view bytes(buffer.data(), static_cast<size_t>(got));
    while (!bytes.empty()) {
      const size_t feed = bytes.find('\n');
      line.append(bytes.substr(0, feed));
      if (line.size() > kMaxTraceLineBytes) {
        *error = path + " holds a line longer than any trace line";
        return nullptr;
      }
      if (feed == std::string_view::npos) break;
      if (!reader.Line(std::move(line), error)) return nullptr;
      line.clear();
      bytes.remove_prefix(feed + 1);
    }
  }
  const bool endsWithLineEnd = line.empty();
  if (!endsWithLineEnd && !reader.Line(std::move(line), error)) return nullptr;
  if (!reader.End(endsWithLineEnd, error)) return nullptr;
  return replay;
}

std::shared_ptr<ReplayController> ReplayController::Parse(const std::string& text,
                                                          const std::string& path, bool fast,
                                                          std::string* error) {
  std::shared_ptr<ReplayController> replay(new ReplayController());
  replay->m_fast = fast;
  Reader reader(*replay, path);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    if (!reader.Line(text.substr(start, end - start), error)) return nullptr;
    start = end + 1;
  }
  if (start < text.size() && !reader.Line(text.substr(start), error)) return nullptr;
  // Without a line end the last line may have been cut by a crash.
  if (!reader.End(text.empty() || text.back() == '\n', error)) return nullptr;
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
