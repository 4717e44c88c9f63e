// The emulated controller of the page's demo (index.html?demo): the one the
// desktop programs plug in with --simulate, in a module of its own that
// only the demo loads. demo.js puts it behind a WebHID device: each output
// report the page sends comes here, and the replies go back as input
// reports.
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "device/device_state.h"
#include "sim/sim_presets.h"

namespace {

std::shared_ptr<EmulatedController> g_controller;
uint32_t g_lastDelayMs = 0;

}  // namespace

extern "C" {

// Plugs the controller in, as it starts under --simulate; its product id.
EMSCRIPTEN_KEEPALIVE int korvex_demo_plug() {
  g_controller = MakeSimulatedController(kProductReportsVersion);
  return g_controller ? g_controller->ProductId() : 0;
}

// One output report (report id first): the number of replies copied to
// replies (64 bytes each, as many as fit in capacity), or -1 when the
// controller leaves the bus instead.
EMSCRIPTEN_KEEPALIVE int korvex_demo_request(const uint8_t* report, int length, uint8_t* replies,
                                             int capacity) {
  if (!g_controller || length <= 0 || capacity < 0) return -1;
  const ControllerResponse response =
      g_controller->HandleOutputReport(report, static_cast<size_t>(length));
  g_lastDelayMs = response.delayMs;
  if (response.unplug) return -1;
  const size_t fit =
      std::min(response.replies.size(), static_cast<size_t>(capacity) / kPayloadSize);
  for (size_t i = 0; i < fit; ++i) {
    std::memcpy(replies + i * kPayloadSize, response.replies[i].data(), kPayloadSize);
  }
  return static_cast<int>(fit);
}

// How long the last request's replies wait before they can be read.
EMSCRIPTEN_KEEPALIVE uint32_t korvex_demo_last_delay_ms() {
  return g_lastDelayMs;
}

}  // extern "C"
