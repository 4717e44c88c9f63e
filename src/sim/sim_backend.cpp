#include "sim/sim_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "device/host_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// As many input reports as the kernel keeps for a hidraw reader; older
// ones are dropped when nobody reads.
constexpr size_t kQueueCapacity = 64;

struct SimDevice {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::shared_ptr<DeviceModel> controller;  // null: a foreign device
  // Goes from true to false once and is never set back; readers and writers test it under the
  // State mutex.
  bool plugged = true;

  struct Pending {
    enum class Kind { Report, ReadError, Leave };
    Payload payload;
    Clock::time_point ready;
    Kind kind = Kind::Report;
    bool comesBack = false;  // of a Leave
  };
  // Shared by every connection of the device, as the reports of one
  // device are.
  std::deque<Pending> queue;
};

}  // namespace

struct SimHidBackend::State {
  mutable std::mutex mutex;
  // One condition variable serves all devices, so a reader can wake for another device's change
  // and has to test its own state again.
  std::condition_variable changed;
  std::vector<std::shared_ptr<SimDevice>> devices;  // plugged, in plug order
  std::map<std::string, HidOpenError> refused;
  std::map<std::string, size_t> openCounts;
  size_t connections = 0;
  uint32_t nextAutoPath = 0;
  // How late readers that were already waiting woke for a reply that had
  // become ready: the emulated latency's own timer overshoot.
  uint64_t wakeLatenessUs = 0;

  bool registered = false;
  bool registrationRefused = false;
  // One entry per change: the arrival or removal event, or 0 when none
  // was registered for at the time of the change.
  std::deque<uint32_t> events;
  WakeSignal eventsPending;

  std::shared_ptr<SimDevice> FindLocked(const std::string& path) const {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const std::shared_ptr<SimDevice>& d) { return d->path == path; });
    return it == devices.end() ? nullptr : *it;
  }

  // Arrival and removal events reach only those who registered before the
  // change happened.
  void PostEventLocked(uint32_t deviceEvent) { PushEventLocked(registered ? deviceEvent : 0); }

  // Queues an entry and raises the signal together, under the caller's lock, so that neither is
  // seen without the other by DispatchEvents.
  void PushEventLocked(uint32_t entry) {
    events.push_back(entry);
    eventsPending.Raise();
  }

  void UnplugLocked(const std::shared_ptr<SimDevice>& device) {
    device->plugged = false;
    device->queue.clear();
    std::erase(devices, device);
    PostEventLocked(kDeviceRemoved);
    changed.notify_all();
  }

  // A played-back removal, and the same controller plugged in again when
  // the trace has it back.
  void LeaveLocked(const std::shared_ptr<SimDevice>& device, bool comesBack) {
    if (!device->plugged) return;
    UnplugLocked(device);
    if (!comesBack) return;
    auto again = std::make_shared<SimDevice>();
    again->path = device->path;
    again->vendorId = device->vendorId;
    again->productId = device->productId;
    again->controller = device->controller;
    devices.push_back(again);
    PostEventLocked(kDeviceArrived);
  }

  std::string PlugLocked(std::shared_ptr<SimDevice> device) {
    if (device->path.empty()) {
      do {
        device->path = "sim:" + std::to_string(nextAutoPath++);
      } while (FindLocked(device->path));
    } else if (FindLocked(device->path)) {
      throw std::invalid_argument("sim backend: a device is already plugged at " + device->path);
    }
    devices.push_back(device);
    PostEventLocked(kDeviceArrived);
    return device->path;
  }
};

namespace {

class SimConnection : public HidConnection {
 public:
  SimConnection(std::shared_ptr<SimHidBackend::State> state, std::shared_ptr<SimDevice> device,
                HidAccess access)
      : m_state(std::move(state)), m_device(std::move(device)), m_access(access) {}

  // Balances the increment in Open, which counts the connection before it is constructed.
  ~SimConnection() override {
    std::lock_guard lock(m_state->mutex);
    --m_state->connections;
  }

  bool Write(const uint8_t* report, size_t length) override {
    if (m_access == HidAccess::Read || report == nullptr || length == 0) return false;
    std::lock_guard lock(m_state->mutex);
    if (!m_device->plugged) return false;
    if (!m_device->controller) return true;

    const ControllerResponse response = m_device->controller->HandleOutputReport(report, length);
    const Clock::time_point ready = Clock::now() + std::chrono::milliseconds(response.delayMs);
    using Kind = SimDevice::Pending::Kind;
    const auto push = [&](const Payload& payload, Kind kind) {
      if (m_device->queue.size() == kQueueCapacity) m_device->queue.pop_front();
      m_device->queue.push_back({payload, ready, kind, response.comesBack});
    };
    if (!response.writeFails) {
      for (const Payload& reply : response.replies) push(reply, Kind::Report);
    }
    const bool replies = !response.writeFails && !response.replies.empty();
    if (response.readFails) push(Payload{}, Kind::ReadError);
    if (response.leavesAfterReplies) {
      // Nothing to read first: it leaves as the write ends.
      if (replies || response.readFails) {
        push(Payload{}, Kind::Leave);
      } else {
        m_state->LeaveLocked(m_device, response.comesBack);
      }
    }
    if (replies || response.readFails) m_state->changed.notify_all();
    if (response.unplug) m_state->UnplugLocked(m_device);
    return !response.writeFails;
  }

  HidReadStatus Read(uint8_t* payload, size_t capacity, size_t* received,
                     uint32_t timeoutMs) override {
    if (received != nullptr) *received = 0;
    if (m_access == HidAccess::Write) return HidReadStatus::Failed;
    // A reply latency is a timed wait here, where a real device's reply
    // wakes the reader at once; the default 50 us timer slack would add to
    // every emulated latency.
    HostUsePreciseTimers();
    std::unique_lock lock(m_state->mutex);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool waitedForFront = false;
    for (;;) {
      if (!m_device->plugged) return HidReadStatus::Failed;
      const Clock::time_point now = Clock::now();
      auto& queue = m_device->queue;
      if (!queue.empty() && queue.front().ready <= now) {
        const SimDevice::Pending::Kind kind = queue.front().kind;
        if (kind == SimDevice::Pending::Kind::ReadError) {
          queue.pop_front();
          return HidReadStatus::Failed;
        }
        if (kind == SimDevice::Pending::Kind::Leave) {
          m_state->LeaveLocked(m_device, queue.front().comesBack);
          return HidReadStatus::Failed;
        }
        if (waitedForFront) {
          m_state->wakeLatenessUs += static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(now - queue.front().ready)
                  .count());
        }
        const size_t n = std::min(capacity, kPayloadSize);
        if (n > 0 && payload != nullptr) std::memcpy(payload, queue.front().payload.data(), n);
        if (received != nullptr) *received = n;
        queue.pop_front();
        // It leaves as soon as its last reply has been read, whether or
        // not anyone reads again.
        if (!queue.empty() && queue.front().kind == SimDevice::Pending::Kind::Leave &&
            queue.front().ready <= now) {
          m_state->LeaveLocked(m_device, queue.front().comesBack);
        }
        return HidReadStatus::Report;
      }
      if (now >= deadline) return HidReadStatus::Timeout;
      // Replies keep their order, so only the front one can become ready.
      waitedForFront = !queue.empty() && queue.front().ready <= deadline;
      const Clock::time_point wake =
          queue.empty() ? deadline : std::min(deadline, queue.front().ready);
      m_state->changed.wait_until(lock, wake);
    }
  }

 private:
  std::shared_ptr<SimHidBackend::State> m_state;
  std::shared_ptr<SimDevice> m_device;
  HidAccess m_access;
};

}  // namespace

SimHidBackend::SimHidBackend() : m_state(std::make_shared<State>()) {}

SimHidBackend::~SimHidBackend() {
  // Connections can outlive the backend; without their devices they must
  // fail at once rather than wait for replies that cannot come.
  std::lock_guard lock(m_state->mutex);
  for (const std::shared_ptr<SimDevice>& device : m_state->devices) {
    device->plugged = false;
    device->queue.clear();
  }
  m_state->devices.clear();
  m_state->changed.notify_all();
}

std::string SimHidBackend::Plug(std::shared_ptr<DeviceModel> controller, std::string path) {
  if (!controller) throw std::invalid_argument("sim backend: no controller to plug in");
  auto device = std::make_shared<SimDevice>();
  device->path = std::move(path);
  // The ids are copied once here, so Enumerate does not need to ask the controller.
  device->vendorId = controller->VendorId();
  device->productId = controller->ProductId();
  device->controller = std::move(controller);
  std::lock_guard lock(m_state->mutex);
  return m_state->PlugLocked(std::move(device));
}

std::string SimHidBackend::PlugForeign(uint16_t vendor, uint16_t product, std::string path) {
  auto device = std::make_shared<SimDevice>();
  device->path = std::move(path);
  device->vendorId = vendor;
  device->productId = product;
  std::lock_guard lock(m_state->mutex);
  return m_state->PlugLocked(std::move(device));
}

bool SimHidBackend::Unplug(const std::string& path) {
  std::lock_guard lock(m_state->mutex);
  std::shared_ptr<SimDevice> device = m_state->FindLocked(path);
  if (!device) return false;
  m_state->UnplugLocked(device);
  return true;
}

// Affects later opens only; connections that exist go on working. The path need not be plugged
// yet.
void SimHidBackend::SetOpenRefused(const std::string& path, HidOpenError error) {
  std::lock_guard lock(m_state->mutex);
  if (error == HidOpenError::None) {
    m_state->refused.erase(path);
  } else {
    m_state->refused[path] = error;
  }
}

void SimHidBackend::SetRegistrationRefused(bool refused) {
  std::lock_guard lock(m_state->mutex);
  m_state->registrationRefused = refused;
}

void SimHidBackend::QueueNodesChanged() {
  std::lock_guard lock(m_state->mutex);
  // Goes past the registration test on purpose of its entry: 0 stands for a node change without
  // arrival or removal, whether or not anyone is registered.
  m_state->PushEventLocked(0);
}

size_t SimHidBackend::OpenCount(const std::string& path) const {
  std::lock_guard lock(m_state->mutex);
  auto it = m_state->openCounts.find(path);
  return it == m_state->openCounts.end() ? 0 : it->second;
}

size_t SimHidBackend::OpenConnections() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->connections;
}

bool SimHidBackend::Registered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->registered;
}

std::vector<HidDeviceInfo> SimHidBackend::Enumerate() {
  std::lock_guard lock(m_state->mutex);
  std::vector<HidDeviceInfo> infos;
  for (const std::shared_ptr<SimDevice>& device : m_state->devices) {
    // An emulated controller's place is its name.
    infos.push_back({device->path, device->vendorId, device->productId, device->path, {}});
  }
  return infos;
}

std::unique_ptr<HidConnection> SimHidBackend::Open(const std::string& path, HidAccess access,
                                                   HidOpenError* error) {
  std::lock_guard lock(m_state->mutex);
  // Counted before any check, so refused and unknown paths count too. An unknown path is reported
  // as not found even when a refusal is set for it.
  ++m_state->openCounts[path];
  HidOpenError why = HidOpenError::None;
  std::shared_ptr<SimDevice> device = m_state->FindLocked(path);
  if (!device) {
    why = HidOpenError::NotFound;
  } else if (auto it = m_state->refused.find(path); it != m_state->refused.end()) {
    why = it->second;
  }
  if (error != nullptr) *error = why;
  if (why != HidOpenError::None) return nullptr;
  ++m_state->connections;
  return std::make_unique<SimConnection>(m_state, device, access);
}

bool SimHidBackend::RegisterNotification() {
  std::lock_guard lock(m_state->mutex);
  // A refusal fails this call but does not end a registration made earlier.
  if (m_state->registrationRefused) return false;
  m_state->registered = true;
  return true;
}

// Events already queued keep their arrival or removal code and are still dispatched.
void SimHidBackend::UnregisterNotification() {
  std::lock_guard lock(m_state->mutex);
  m_state->registered = false;
}

HostWaitable SimHidBackend::EventWaitable() const {
  return m_state->eventsPending.Waitable();
}

void SimHidBackend::DispatchEvents(DeviceEventSink& sink) {
  std::deque<uint32_t> events;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->eventsPending.Clear();
    events.swap(m_state->events);
  }
  // Outside the lock: the sink rescans and opens devices.
  for (uint32_t deviceEvent : events) {
    if (deviceEvent != 0) sink.OnDeviceChange(deviceEvent, 0);
    sink.OnDeviceChange(kDeviceNodesChanged, 0);
  }
}

uint64_t SimHidBackend::ReplyWakeLatenessUs() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->wakeLatenessUs;
}
