// A truthful emulated controller whose replies the input rewrites on their
// way to the host, by reply number: lost, altered, refused, repeated, late,
// replayed from earlier, or the controller pulled out. This reaches the
// exchanges that arbitrary bytes never get through: the information
// reply, the read-back CRCs, the acknowledgements of every write.
//
// Input: byte 0 picks the reserved size the controller reports; then
// records of 8 bytes: u16 reply number, u8 change, u8 offset, u32 value.
//
// A success must have put the image's sections into the flash. The one
// thing a rewrite may not do is forge a read-back CRC, which no host can
// see through: a block-CRC reply that was altered or replayed carries the
// CRC of the flash at the address it names, as of its delivery.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "device/device_state.h"
#include "fuzz_support.h"
#include "image_builder.h"
#include "protocol/checksum.h"
#include "protocol/frames.h"
#include "sim/emulated_controller.h"

namespace {

constexpr uint32_t kFlashSize = 0x10000;
constexpr uint32_t kSection1Size = 2 * 4096 + 100;
constexpr uint32_t kSection2Address = 0x8000;
constexpr uint32_t kSection2Size = 4096 + 100;
constexpr uint32_t kReservedSizes[4] = {0, 100, 4096, kSection1Size};
constexpr size_t kRecordSize = 8;
constexpr size_t kMaxRecords = 64;
constexpr int kMaxCopies = 4;
// As many reports as a hidraw reader is queued.
constexpr size_t kQueueCapacity = 64;

constexpr uint16_t kCommands[] = {CMD_WRITE_DATA,   CMD_ERASE,       CMD_FINISH,
                                  CMD_WRITE_RECORD, CMD_GET_VERSION, CMD_GET_INFO,
                                  CMD_SAVE_HEAD,    CMD_BLOCK_CRC,   CMD_SET_INFO};

enum Change : uint8_t {
  kDrop,         // lost; the controller still acted on the request
  kSetByte,      // byte at offset % 64 = value
  kSetWord,      // u32 at offset % 61 = value
  kSwapCommand,  // command field = a known command picked by value
  kNack,         // status field = a refusal
  kDuplicate,    // delivered once more
  kLate,         // delivered after the replies to the next request
  kUnplug,       // lost, and the controller leaves the bus
  kReplay,       // an earlier reply (1 + value % 16 back) comes first
  kChangeCount,
};

struct Edit {
  uint16_t reply;
  uint8_t change;
  uint8_t offset;
  uint32_t value;
};

std::vector<Edit> ParseEdits(const uint8_t* data, size_t size) {
  std::vector<Edit> edits;
  for (size_t at = 0; at + kRecordSize <= size && edits.size() < kMaxRecords; at += kRecordSize) {
    const uint8_t* r = data + at;
    edits.push_back({GetU16(r), static_cast<uint8_t>(r[2] % kChangeCount), r[3], GetU32(r + 4)});
  }
  return edits;
}

bool LooksLike(const Payload& reply, uint16_t command) {
  return reply[0] == 0 && reply[1] == kFrameMarker && GetU16(&reply[2]) == 0 &&
         GetU16(&reply[4]) == command;
}

class RewritingBackend : public HidBackend {
 public:
  RewritingBackend(std::shared_ptr<EmulatedController> controller, std::vector<Edit> edits)
      : m_controller(std::move(controller)), m_edits(std::move(edits)) {}

  std::vector<HidDeviceInfo> Enumerate() override {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) return {};
    return {{"fuzz", kVendorId, kProductReportsVersion}};
  }
  std::unique_ptr<HidConnection> Open(const std::string&, HidAccess, HidOpenError* error) override {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
      if (error != nullptr) *error = HidOpenError::NotFound;
      return nullptr;
    }
    return std::make_unique<Connection>(*this);
  }
  bool RegisterNotification() override { return true; }
  void UnregisterNotification() override {}
  HostWaitable EventWaitable() const override { return kNoWaitable; }
  void DispatchEvents(DeviceEventSink&) override {}

  // Reserved sizes that information replies handed to the host reported.
  std::set<uint32_t> ReportedReservedSizes() const {
    std::lock_guard lock(m_mutex);
    return m_reportedReserved;
  }

 private:
  class Connection : public HidConnection {
   public:
    explicit Connection(RewritingBackend& backend) : m_backend(backend) {}
    bool Write(const uint8_t* report, size_t length) override {
      return m_backend.Write(report, length);
    }
    HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received, uint32_t) override {
      return m_backend.Read(payload, capacity, received);
    }

   private:
    RewritingBackend& m_backend;
  };

  bool Write(const uint8_t* report, size_t length) {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) return false;
    const ControllerResponse response = m_controller->HandleOutputReport(report, length);
    std::vector<Payload> released;
    released.swap(m_late);
    for (const Payload& reply : response.replies) {
      if (!Rewrite(reply)) return true;
    }
    for (const Payload& reply : released) Deliver(reply, true);
    return true;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received) {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) return HidReadStatus::Failed;
    if (m_queue.empty()) return HidReadStatus::Timeout;
    const size_t n = std::min(capacity, kPayloadSize);
    std::memcpy(payload, m_queue.front().data(), n);
    *received = n;
    m_queue.pop_front();
    return HidReadStatus::Report;
  }

  // False when the controller has left the bus.
  bool Rewrite(const Payload& reply) {
    const size_t number = m_history.size();
    m_history.push_back(reply);
    Payload out = reply;
    bool altered = false, dropped = false, late = false;
    int copies = 1;
    for (const Edit& edit : m_edits) {
      if (edit.reply != number) continue;
      switch (edit.change) {
        case kDrop:
          dropped = true;
          break;
        case kSetByte:
          out[edit.offset % kPayloadSize] = static_cast<uint8_t>(edit.value);
          altered = true;
          break;
        case kSetWord:
          PutU32(&out[edit.offset % (kPayloadSize - 3)], edit.value);
          altered = true;
          break;
        case kSwapCommand:
          PutU16(&out[ReplyFrame::kCommand], kCommands[edit.value % std::size(kCommands)]);
          altered = true;
          break;
        case kNack:
          PutU16(&out[ReplyFrame::kStatus], static_cast<uint16_t>(edit.value % 0xFFFF + 1));
          altered = true;
          break;
        case kDuplicate:
          copies = std::min(copies + 1, kMaxCopies);
          break;
        case kLate:
          late = true;
          break;
        case kUnplug:
          m_unplugged = true;
          m_queue.clear();
          m_late.clear();
          return false;
        case kReplay:
          if (number > 0)
            Deliver(m_history[number - 1 - edit.value % std::min<size_t>(number, 16)], true);
          break;
        default:
          break;
      }
    }
    if (dropped) return true;
    for (int i = 0; i < copies; ++i) {
      if (late) {
        m_late.push_back(out);
      } else {
        Deliver(out, altered);
      }
    }
    return true;
  }

  void Deliver(Payload reply, bool mayBeStale) {
    if (mayBeStale && GetU16(&reply[ReplyFrame::kCommand]) == CMD_BLOCK_CRC) {
      const std::vector<uint8_t> flash = m_controller->Flash();
      uint8_t block[4096];
      std::memset(block, 0xFF, sizeof block);
      const uint32_t address = GetU32(&reply[ReplyFrame::kAddress]);
      if (address < flash.size()) {
        std::copy_n(flash.begin() + address, std::min<size_t>(sizeof block, flash.size() - address),
                    block);
      }
      PutU16(&reply[ReplyFrame::kData], Crc16Modbus(block, sizeof block));
    }
    if (LooksLike(reply, CMD_GET_INFO))
      m_reportedReserved.insert(GetU32(&reply[ReplyFrame::kData]));
    if (m_queue.size() == kQueueCapacity) m_queue.pop_front();
    m_queue.push_back(reply);
  }

  std::shared_ptr<EmulatedController> m_controller;
  const std::vector<Edit> m_edits;
  mutable std::mutex m_mutex;
  std::deque<Payload> m_queue;
  std::vector<Payload> m_late;
  std::vector<Payload> m_history;  // every reply of the controller, unaltered
  std::set<uint32_t> m_reportedReserved;
  bool m_unplugged = false;
};

const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image =
      BuildSampleImage(kSection1Size, kSection2Size, kSection2Address);
  return image;
}

bool SameBytes(const std::vector<uint8_t>& flash, uint32_t address, uint64_t fileOffset,
               uint32_t count) {
  const std::vector<uint8_t>& image = Image();
  return uint64_t{address} + count <= flash.size() && fileOffset + count <= image.size() &&
         std::equal(image.begin() + static_cast<std::ptrdiff_t>(fileOffset),
                    image.begin() + static_cast<std::ptrdiff_t>(fileOffset + count),
                    flash.begin() + address);
}

// Section 1 goes to address 0 without the reserved bytes that lead it;
// section 2 goes whole to its own address.
bool FlashHoldsImage(const std::vector<uint8_t>& flash, uint32_t reserved) {
  if (reserved > kSection1Size) return false;
  return SameBytes(flash, 0, 28 + uint64_t{reserved}, kSection1Size - reserved) &&
         SameBytes(flash, kSection2Address, 56 + uint64_t{kSection1Size}, kSection2Size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MemoryFile image(Image());
  if (size == 0) return -1;
  PrepareFuzzRun();
  ControllerConfig config;
  config.flashSize = kFlashSize;
  config.reservedSize = kReservedSizes[data[0] & 3];
  auto controller = std::make_shared<EmulatedController>(config);
  RewritingBackend backend(controller, ParseEdits(data + 1, size - 1));
  const UpdateExit exit = RunUpdate(backend, image.Path());

  RequireNothingWrittenIfRefused(exit, *controller);
  if (exit == UpdateExit::Success) {
    // The host may only have used a reserved size that it was told.
    const std::vector<uint8_t> flash = controller->Flash();
    const std::set<uint32_t> reserved = backend.ReportedReservedSizes();
    Require(std::any_of(reserved.begin(), reserved.end(),
                        [&](uint32_t r) { return FlashHoldsImage(flash, r); }),
            "success, but the flash does not hold the image's sections");
  }
  return 0;
}
