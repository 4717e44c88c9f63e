// The emulated controller of the web build's flash benchmark, compiled in
// beside the page's own entry points. flash_bench.mjs puts it behind a
// WebHID device of its own: each output report the page sends comes here,
// and the replies go back as input reports once the delay asked for has
// passed.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/debug_output.h"
#include "device/timing.h"
#include "expected_requests.h"
#include "image_builder.h"
#include "sim/emulated_controller.h"

namespace {

std::unique_ptr<EmulatedController> g_controller;
uint32_t g_lastDelayMs = 0;
std::vector<uint8_t> g_image;

RequestHistogram RequestsSinceCleared() {
  RequestHistogram h;
  for (const ControllerRequest& r : g_controller->Requests()) ++h[r.command];
  return h;
}

}  // namespace

extern "C" {

// A freshly erased controller that answers each request after latencyMs;
// returns its product id.
EMSCRIPTEN_KEEPALIVE int korvex_bench_plug(uint32_t latencyMs) {
  // Discovery's diagnostic lines would interleave with the table.
  SetDebugOutputSink([](const std::string&) {});
  g_controller = std::make_unique<EmulatedController>();
  g_controller->SetReplyDelay(latencyMs);
  return g_controller->Config().productId;
}

// One output report (report id first): the number of replies copied to
// replies (64 bytes each, as many as fit in capacity), or -1 when the
// controller leaves the bus instead.
EMSCRIPTEN_KEEPALIVE int korvex_bench_request(const uint8_t* report, int length, uint8_t* replies,
                                              int capacity) {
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

// The protocol's fixed waits cut to finishMs before the finish command, for
// tests that run many updates and time none of them.
EMSCRIPTEN_KEEPALIVE void korvex_bench_short_waits(uint32_t finishMs) {
  ProtocolTiming timing;
  timing.finishDelayMs = finishMs;
  SetProtocolTiming(timing);
}

// How long the last request's replies wait before they can be read.
EMSCRIPTEN_KEEPALIVE uint32_t korvex_bench_last_delay_ms() {
  return g_lastDelayMs;
}

// The reply delays the controller asked for, in all.
EMSCRIPTEN_KEEPALIVE double korvex_bench_reply_delay_us() {
  return static_cast<double>(g_controller->TotalReplyDelayUs());
}

EMSCRIPTEN_KEEPALIVE void korvex_bench_clear_requests() {
  g_controller->ClearRequests();
}

EMSCRIPTEN_KEEPALIVE double korvex_bench_exchanges() {
  return static_cast<double>(TotalRequests(RequestsSinceCleared()));
}

// The protocol's own fixed waits for the requests since they were cleared.
EMSCRIPTEN_KEEPALIVE double korvex_bench_protocol_waits_ms() {
  RequestHistogram h = RequestsSinceCleared();
  const ProtocolTiming& timing = GetProtocolTiming();
  return static_cast<double>(h[CMD_GET_INFO]) * timing.infoDelayMs +
         static_cast<double>(h[CMD_FINISH]) * timing.finishDelayMs;
}

EMSCRIPTEN_KEEPALIVE double korvex_bench_expected_exchanges(uint32_t s1Size, uint32_t s2Size,
                                                            int blocksChange) {
  return static_cast<double>(TotalRequests(ExpectedRequests(s1Size, s2Size, blocksChange != 0)));
}

// What differs from the requests the image calls for, one line per
// command, as a string the caller frees; empty when they match.
EMSCRIPTEN_KEEPALIVE char* korvex_bench_mismatch(uint32_t s1Size, uint32_t s2Size,
                                                 int blocksChange) {
  const RequestHistogram expected = ExpectedRequests(s1Size, s2Size, blocksChange != 0);
  RequestHistogram sent = RequestsSinceCleared();
  std::string lines;
  RequestHistogram all = expected;
  for (const auto& [command, count] : sent) all.emplace(command, 0);
  for (const auto& [command, unused] : all) {
    const auto want = expected.find(command);
    const uint64_t wanted = want == expected.end() ? 0 : want->second;
    const uint64_t got = sent[command];
    if (got == wanted) continue;
    char line[96];
    std::snprintf(line, sizeof line, "command 0x%02x: %llu sent, %llu expected\n", command,
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(wanted));
    lines += line;
  }
  char* out = static_cast<char*>(std::malloc(lines.size() + 1));
  std::memcpy(out, lines.c_str(), lines.size() + 1);
  return out;
}

// The two-section image the benchmark flashes; valid until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t* korvex_bench_image(uint32_t s1Size, uint32_t s2Size,
                                                       uint32_t s2Address) {
  g_image = BuildSampleImage(s1Size, s2Size, s2Address);
  return g_image.data();
}

EMSCRIPTEN_KEEPALIVE int korvex_bench_image_size() {
  return static_cast<int>(g_image.size());
}

// Whether the controller's flash holds that image's sections where they
// belong.
EMSCRIPTEN_KEEPALIVE int korvex_bench_holds(uint32_t s1Size, uint32_t s2Size, uint32_t s2Address) {
  const std::vector<uint8_t> flash = g_controller->Flash();
  const std::vector<uint8_t> s1 = PatternBytes(s1Size, 1);
  const std::vector<uint8_t> s2 = PatternBytes(s2Size, 2);
  if (flash.size() < s1.size() || flash.size() < s2.size() ||
      flash.size() - s2.size() < s2Address) {
    return 0;
  }
  return std::equal(s1.begin(), s1.end(), flash.begin()) &&
                 std::equal(s2.begin(), s2.end(), flash.begin() + s2Address)
             ? 1
             : 0;
}

}  // extern "C"
