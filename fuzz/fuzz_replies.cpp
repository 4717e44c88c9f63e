// A controller that answers with arbitrary bytes: identification and a
// whole update must end, and never report success for what they could not
// verify.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/update_dlg.h"
#include "fuzz_support.h"
#include "update/update_log.h"

namespace {

// Every read takes the next 64 bytes of the input; writes always succeed.
class ScriptedDevice : public HidBackend {
 public:
  ScriptedDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  std::vector<HidDeviceInfo> Enumerate() override { return {{"fuzz", 0x2DC8, 0x3025}}; }
  std::unique_ptr<HidConnection> Open(const std::string&, HidAccess, HidOpenError*) override {
    return std::make_unique<Connection>(*this);
  }
  bool RegisterNotification() override { return true; }
  void UnregisterNotification() override {}
  int EventFd() const override { return -1; }
  void DispatchEvents(DeviceEventSink&) override {}

 private:
  class Connection : public HidConnection {
   public:
    explicit Connection(ScriptedDevice& device) : m_device(device) {}
    bool Write(const uint8_t*, size_t) override { return true; }
    HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received, uint32_t) override {
      std::lock_guard lock(m_device.m_mutex);
      if (m_device.m_offset >= m_device.m_size) return HidReadStatus::Failed;
      const size_t n = std::min({capacity, size_t{64}, m_device.m_size - m_device.m_offset});
      std::memcpy(payload, m_device.m_data + m_device.m_offset, n);
      m_device.m_offset += n;
      *received = n;
      return HidReadStatus::Report;
    }

   private:
    ScriptedDevice& m_device;
  };

  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
  std::mutex m_mutex;
};

const std::string& ImagePath() {
  static const std::string path = [] {
    // Two sections of two blocks each.
    std::vector<uint8_t> image;
    auto header = [&](uint16_t version, uint32_t addr, uint32_t size) {
      uint8_t h[28] = {};
      std::memcpy(h, &version, 2);
      std::memcpy(h + 4, &addr, 4);
      std::memcpy(h + 8, &size, 4);
      const uint32_t pid = 0x2031;
      std::memcpy(h + 12, &pid, 4);
      h[20] = 0xE1;
      image.insert(image.end(), h, h + 28);
      for (uint32_t i = 0; i < size; ++i) image.push_back(static_cast<uint8_t>(i * 7));
    };
    header(1, 0, 8192);
    header(2, 0x40000, 8192);
    char name[] = "/tmp/korvex-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
      abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareFuzzRun();
  ScriptedDevice backend(data, size);
  SilentView view;
  view.SetFile(ImagePath());
  CUpdateDlg dlg(backend, view);
  dlg.SetLogDirectory("/proc");
  dlg.OnInitDialog();
  dlg.OnBnClickedUsbUpdate();
  while (dlg.RunningThreads() > 0) usleep(100);
  // Success needs a CRC reply for every block, each 64 bytes of input.
  if (dlg.LastExit() == UpdateExit::Success && size < 64 * 8) abort();
  return 0;
}
