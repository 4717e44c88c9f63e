/*
 * Turns a product, a count, a reply delay and the environment's failure settings into emulated
 * controllers plugged into an in-process backend. MakeSimulatedBackend goes through
 * PlugSimulatedControllers, which makes each controller with the same starting flash, lets the
 * keeper restore it, applies the delay and the failures asked for, and plugs it in last. That
 * order matters because a plugged device can be used from another thread at once. The environment
 * is read again for each controller, so no state is held here between calls.
 */
#include "sim/sim_presets.h"

#include "sim/simulated_state.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_state.h"
#include "protocol/frames.h"
#include "update/inert_text.h"

std::optional<uint16_t> ParseSimulatedProduct(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for a negative value other than EOF, which a plain char above 0x7F
  // can be, hence the cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "3025") return kProductReportsVersion;
  if (lower == "600d") return kProductNoVersionReport;
  return std::nullopt;
}

bool ParseSimulateValue(std::string_view value, std::optional<uint16_t>* product,
                        std::string* error) {
  *product = ParseSimulatedProduct(value);
  if (!*product) {
    *error = "unknown product for --simulate: '" + InertText(value) + "' (use 3025 or 600d)";
    return false;
  }
  return true;
}

namespace {

void MisbehaveAtTheEndWhereAsked(EmulatedController& controller) {
  const char* named = std::getenv(kSimulateGoneAtVariable);
  // A string_view must not be built from a null pointer; an unset variable becomes "", which
  // matches none of the commands below.
  const std::string_view command = named != nullptr ? named : "";
  if (command == "block-crc") controller.UnplugAtCommand(CMD_BLOCK_CRC);
  if (command == "set-info") controller.UnplugAtCommand(CMD_SET_INFO);
  if (command == "finish") controller.UnplugAtCommand(CMD_FINISH);
  const char* silent = std::getenv(kSimulateSilentAtVariable);
  if (silent == nullptr) return;
  if (std::string_view(silent) == "set-info") controller.DropReplies(CMD_SET_INFO);
  if (std::string_view(silent) == "finish") controller.DropReplies(CMD_FINISH, kAlways, true);
}

}  // namespace

std::shared_ptr<EmulatedController> MakeSimulatedController(uint16_t productId) {
  if (productId != kProductReportsVersion && productId != kProductNoVersionReport) return nullptr;
  ControllerConfig config;
  config.productId = productId;
  config.major = 1;
  config.minor = 9;
  auto controller = std::make_shared<EmulatedController>(config);
  controller->RestartAfterFinish();

  // A fixed pseudo-random fill (xorshift32) stands for the firmware the
  // controller shipped with: every run starts from the same flash, and no
  // real image matches it by chance.
  std::vector<uint8_t> older(kSimulatedFirmwareSize);
  // The seed must not be zero: xorshift maps zero to zero, and the whole fill would then be zeros.
  uint32_t x = 0x2DC83025;
  for (uint8_t& byte : older) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 24);
  }
  controller->LoadFlash(0, older);
  return controller;
}

std::shared_ptr<EmulatedController> PlugSimulatedController(SimHidBackend& backend,
                                                            uint16_t productId) {
  std::shared_ptr<EmulatedController> controller = MakeSimulatedController(productId);
  if (!controller) return nullptr;
  MisbehaveAtTheEndWhereAsked(*controller);
  backend.Plug(controller, kSimulatedPath);
  return controller;
}

// For example, k=1 of count=1 gives "sim:controller", and k=2 of count=3 gives "sim:controller2".
std::string SimulatedPath(uint32_t k, uint32_t count) {
  return count <= 1 ? std::string(kSimulatedPath) : std::string(kSimulatedPath) + std::to_string(k);
}

bool SimulatedControllerFails(const std::string& path) {
  const char* named = std::getenv(kSimulateFailingVariable);
  if (named == nullptr) return false;
  std::string_view rest = named;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Without a comma, substr(0, npos) is the whole rest, so the last name is compared too. Names
    // must match exactly; a space after a comma counts as part of the name.
    if (rest.substr(0, comma) == path) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

bool PlugSimulatedControllers(SimHidBackend& backend, uint16_t productId, uint32_t count,
                              uint32_t replyDelayMs, SimulatedKeeper* keeper,
                              std::vector<std::string>* notices) {
  for (uint32_t k = 1; k <= count; ++k) {
    std::shared_ptr<EmulatedController> controller = MakeSimulatedController(productId);
    // The product is the same on each turn, so an unknown one fails on the first, before anything
    // is plugged.
    if (!controller) return false;
    if (keeper != nullptr) {
      std::string notice;
      keeper->Restore(controller, SimulatedPath(k, count), &notice);
      if (!notice.empty() && notices != nullptr) notices->push_back(notice);
    }
    if (replyDelayMs > 0) controller->SetReplyDelay(replyDelayMs);
    if (SimulatedControllerFails(SimulatedPath(k, count))) controller->Nack(CMD_ERASE, kAlways);
    MisbehaveAtTheEndWhereAsked(*controller);
    backend.Plug(controller, SimulatedPath(k, count));
  }
  return true;
}

// The result of the plugging is not passed on: for an unknown product the caller still gets a
// backend, with none of these controllers in it.
std::unique_ptr<SimHidBackend> MakeSimulatedBackend(const SimulatedControllers& simulated,
                                                    std::vector<std::string>* notices) {
  auto backend = std::make_unique<SimHidBackend>();
  PlugSimulatedControllers(*backend, simulated.productId, simulated.count, simulated.replyDelayMs,
                           simulated.keeper, notices);
  return backend;
}
