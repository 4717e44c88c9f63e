// A controller that answers with arbitrary bytes: identification and a
// whole update must end, and never report success for what they could not
// verify: every block written needs a read-back reply, among the input's
// reports, that names its address and the CRC of the image's block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fuzz_support.h"
#include "image_builder.h"
#include "protocol/checksum.h"
#include "protocol/frames.h"

namespace {

// The input is the controller's reports, 64 bytes each, in order. Each
// write makes the next one readable, as a reply to it; reports the host
// did not read stay queued, so it meets stale ones too. A read with
// nothing queued times out, or fails once the input is used up.
class ScriptedDevice : public HidBackend {
 public:
  ScriptedDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  std::vector<HidDeviceInfo> Enumerate() override { return {{"fuzz", 0x2DC8, 0x3025}}; }
  std::unique_ptr<HidConnection> Open(const std::string&, HidAccess, HidOpenError*) override {
    return std::make_unique<Connection>(*this);
  }
  bool RegisterNotification() override { return true; }
  void UnregisterNotification() override {}
  HostWaitable EventWaitable() const override { return kNoWaitable; }
  void DispatchEvents(DeviceEventSink&) override {}

 private:
  class Connection : public HidConnection {
   public:
    explicit Connection(ScriptedDevice& device) : m_device(device) {}
    bool Write(const uint8_t*, size_t) override {
      std::lock_guard lock(m_device.m_mutex);
      if (m_device.m_offset + m_device.m_queued * kPayloadSize < m_device.m_size) {
        ++m_device.m_queued;
      }
      return true;
    }
    HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received, uint32_t) override {
      std::lock_guard lock(m_device.m_mutex);
      if (m_device.m_queued == 0) {
        return m_device.m_offset >= m_device.m_size ? HidReadStatus::Failed
                                                    : HidReadStatus::Timeout;
      }
      const size_t n = std::min({capacity, kPayloadSize, m_device.m_size - m_device.m_offset});
      std::memcpy(payload, m_device.m_data + m_device.m_offset, n);
      m_device.m_offset += n;
      --m_device.m_queued;
      *received = n;
      return HidReadStatus::Report;
    }

   private:
    ScriptedDevice& m_device;
  };

  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
  size_t m_queued = 0;
  std::mutex m_mutex;
};

constexpr uint32_t kSectionSize = 8192;
constexpr uint32_t kSection2Address = 0x40000;

const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image =
      BuildSampleImage(kSectionSize, kSectionSize, kSection2Address);
  return image;
}

// The input's reports, each zero-filled to 64 bytes as the host sees it.
std::vector<Payload> Reports(const uint8_t* data, size_t size) {
  std::vector<Payload> reports;
  for (size_t at = 0; at < size; at += kPayloadSize) {
    Payload report{};
    std::memcpy(report.data(), data + at, std::min(kPayloadSize, size - at));
    reports.push_back(report);
  }
  return reports;
}

bool IsReply(const Payload& report, uint16_t command) {
  return report[0] == 0 && report[1] == kFrameMarker && report[2] == 0 && report[3] == 0 &&
         report[4] == static_cast<uint8_t>(command) && report[5] == (command >> 8);
}

uint16_t ImageBlockCrc(uint64_t fileOffset) {
  uint8_t block[4096] = {};
  const std::vector<uint8_t>& image = Image();
  if (fileOffset < image.size()) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(fileOffset),
                std::min<uint64_t>(sizeof block, image.size() - fileOffset), block);
  }
  return Crc16Modbus(block, sizeof block);
}

bool HasBlockProof(const std::vector<Payload>& reports, uint32_t address, uint64_t fileOffset) {
  const uint16_t crc = ImageBlockCrc(fileOffset);
  return std::any_of(reports.begin(), reports.end(), [&](const Payload& r) {
    return IsReply(r, CMD_BLOCK_CRC) && GetU32(&r[ReplyFrame::kAddress]) == address &&
           GetU16(&r[ReplyFrame::kData]) == crc;
  });
}

// Whether, for a reserved size that some information reply in the input
// reported, every block of both sections has its read-back reply.
bool EveryBlockProven(const std::vector<Payload>& reports) {
  for (const Payload& info : reports) {
    if (!IsReply(info, CMD_GET_INFO) || GetU32(&info[ReplyFrame::kData + 12]) != 4096) continue;
    const uint32_t reserved = GetU32(&info[ReplyFrame::kData]);
    if (reserved > kSectionSize) continue;
    bool proven = true;
    const uint32_t n1 = kSectionSize - reserved;
    for (uint32_t at = 0; proven && at < n1; at += 4096) {
      proven = HasBlockProof(reports, at, 28 + uint64_t{reserved} + at);
    }
    for (uint32_t at = 0; proven && at < kSectionSize; at += 4096) {
      proven = HasBlockProof(reports, kSection2Address + at, 56 + uint64_t{kSectionSize} + at);
    }
    if (proven) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MemoryFile image(Image());
  PrepareFuzzRun();
  ScriptedDevice backend(data, size);
  if (RunUpdate(backend, image.Path()) == UpdateExit::Success) {
    Require(EveryBlockProven(Reports(data, size)), "success without a read-back of every block");
  }
  return 0;
}
