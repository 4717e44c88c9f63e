#include "cli/cli_session.h"

#include <poll.h>

#include <cstdio>

#include "device/device_state.h"

CliSession::CliSession(HidBackend& backend, const CliOptions& options, std::string chosenFile)
    : view(queue, options.json, options.yes, std::move(chosenFile)),
      dlg(backend, view),
      m_backend(backend) {
  dlg.SetThreadEndedHook([this] { queue.Wake(); });
}

CliSession::~CliSession() {
  RunUntilIdle();
}

void CliSession::RunUntilIdle() {
  queue.Pump();
  while (dlg.RunningThreads() > 0) {
    pollfd fds[2] = {{queue.ReadyFd(), POLLIN, 0}, {m_backend.EventFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    // Every call and every thread end wakes the loop; the time-out is only
    // a guard.
    poll(fds, count, 500);
    queue.Pump();
    if (count == 2 && (fds[1].revents & POLLIN) != 0) dlg.m_Hid.DispatchDeviceEvents();
  }
}

std::string DescribeProduct(uint16_t productId) {
  char text[64];
  std::snprintf(text, sizeof text, "Korvex controller %04x:%04x", kVendorId, productId);
  return text;
}
