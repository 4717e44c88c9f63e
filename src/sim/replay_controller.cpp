#include "sim/replay_controller.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "device/hid.h"
#include "device/host_system.h"

namespace {

// A trace of the largest image is some tens of MiB.
constexpr size_t kMaxTraceBytes = size_t{1} << 30;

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
  std::string text;
  char buffer[65536];
  for (;;) {
    const int64_t got = file->Read(buffer, sizeof buffer, error);
    if (got < 0) {
      *error = "cannot read " + path + ": " + *error;
      return nullptr;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxTraceBytes) {
      *error = path + " is larger than any trace of one update";
      return nullptr;
    }
  }
  return Parse(text, path, fast, error);
}

std::shared_ptr<ReplayController> ReplayController::Parse(const std::string& text,
                                                          const std::string& path, bool fast,
                                                          std::string* error) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(
        Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Without a line end the last line may have been cut by a crash.
  const bool endsWithLineEnd = text.empty() || text.back() == '\n';

  std::shared_ptr<ReplayController> replay(new ReplayController());
  replay->m_fast = fast;
  if (lines.empty() || lines[0].rfind('{', 0) != 0 ||
      StringField(lines[0], "trace") != "korvex-update") {
    *error = path + " is not a trace of this program (its first line does not say so)";
    return nullptr;
  }
  const auto format = NumberField(lines[0], "format");
  if (format != kTraceFormat) {
    *error = path + " is a trace in format " +
             (format ? std::to_string(*format) : std::string("none")) +
             "; this program reads format " + std::to_string(kTraceFormat) + " only";
    return nullptr;
  }
  const auto vendor = HexId(StringField(lines[0], "vendor"));
  const auto product = HexId(StringField(lines[0], "product"));
  if (!vendor || !product) {
    *error = path + " does not name the controller it was recorded with";
    return nullptr;
  }
  HidDeviceInfo recorded;
  recorded.vendorId = *vendor;
  recorded.productId = *product;
  if (!IsAcceptedProduct(recorded)) {
    *error = path + " was recorded with a device this program does not update (vendor " +
             *StringField(lines[0], "vendor") + ", product " + *StringField(lines[0], "product") +
             ")";
    return nullptr;
  }
  replay->m_vendorId = *vendor;
  replay->m_productId = *product;
  replay->m_path = StringField(lines[0], "path").value_or("");

  std::vector<Exchange>& exchanges = replay->m_exchanges;
  std::vector<int64_t> requestTimes;
  // A failed read or write is the controller leaving when nothing crosses
  // the wire after it before a removal or the end of the trace; the
  // controller then left at the first of them.
  constexpr size_t kNone = SIZE_MAX;
  size_t fault = kNone;
  size_t left = kNone;  // the exchange after which it is away
  const auto leaveAt = [&](size_t index) {
    exchanges[index].leaves = true;
    exchanges[index].readFails = false;  // every read fails once it has left
    for (size_t j = index + 1; j < exchanges.size(); ++j) exchanges[j].whileGone = true;
    left = index;
    fault = kNone;
  };
  const auto comeBack = [&] {
    exchanges[left].comesBack = true;
    left = kNone;
  };
  const auto olderFailedWrite = [&](size_t next) {
    return next < lines.size() && StringField(lines[next], "event") == "write-error" &&
           ValueStart(lines[next], "data") == std::string::npos;
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool last = i + 1 == lines.size();
    if (line.empty()) continue;
    const bool whole = line.front() == '{' && line.back() == '}';
    const auto t = NumberField(line, "t");
    const auto dir = StringField(line, "dir");
    if (!whole || !t) {
      if (last && !endsWithLineEnd) break;  // the tear
      *error = path + ": line " + std::to_string(i + 1) + " is not a trace line";
      return nullptr;
    }
    const auto event = StringField(line, "event");
    const bool failedWrite = event && *event == "write-error" && StringField(line, "data");
    if (!dir && !failedWrite) {
      // Time-outs follow from the replies; an open is the program's own.
      if (!event) continue;
      if (*event == "write-error" && !exchanges.empty() && !exchanges.back().crossed) {
        continue;  // of a failed write recorded the older way, taken with its request
      } else if (*event == "read-error" && !exchanges.empty() && left == kNone) {
        exchanges.back().readFails = true;
        if (fault == kNone) fault = exchanges.size() - 1;
      } else if (*event == "removal" && !exchanges.empty() && left == kNone) {
        leaveAt(fault != kNone ? fault : exchanges.size() - 1);
      } else if (*event == "arrival" && left != kNone) {
        comeBack();
      }
      continue;
    }
    Payload payload{};
    const auto data = StringField(line, "data");
    if (!data || !FromHex(*data, &payload)) {
      if (last && !endsWithLineEnd) break;
      *error = path + ": line " + std::to_string(i + 1) + " does not hold 64 bytes in hex";
      return nullptr;
    }
    if (failedWrite || (*dir == "out" && olderFailedWrite(i + 1))) {
      Exchange exchange{payload, {}, 0};
      exchange.crossed = false;
      exchange.whileGone = left != kNone;
      exchanges.push_back(exchange);
      requestTimes.push_back(*t);
      if (left == kNone && fault == kNone) fault = exchanges.size() - 1;
    } else if (*dir == "out") {
      // A request that crossed: the controller is there (again).
      if (left != kNone) comeBack();
      fault = kNone;
      exchanges.push_back({payload, {}, 0});
      requestTimes.push_back(*t);
    } else if (left == kNone) {
      // A reply belongs to the last request that reached the controller.
      size_t k = exchanges.size();
      while (k > 0 && !exchanges[k - 1].crossed) --k;
      if (k == 0) continue;
      Exchange& exchange = exchanges[k - 1];
      if (exchange.replies.empty()) {
        const int64_t us = *t - requestTimes[k - 1];
        exchange.delayMs = us > 0 ? static_cast<uint32_t>(us / 1000) : 0;
      }
      exchange.replies.push_back(payload);
      fault = kNone;
    }
  }
  if (fault != kNone) leaveAt(fault);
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
