// The controller that --simulate attaches, so that anyone can try the
// whole flow without hardware.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"

constexpr const char* kSimulatedPath = "sim:controller";

// How much of the simulated flash holds the "older firmware" at start.
constexpr uint32_t kSimulatedFirmwareSize = 256 * 1024;

// The product named by the value of --simulate: empty (the default, 0x3025),
// "3025" or "600d" in either case. No value for anything else.
std::optional<uint16_t> ParseSimulatedProduct(std::string_view text);

// Whether a command-line argument is "--simulate" or "--simulate=...".
bool IsSimulateOption(std::string_view arg);

// Reads such an argument into *product; false, with *error saying why,
// for a product the emulated controller cannot be.
bool ParseSimulateOption(std::string_view arg, std::optional<uint16_t>* product,
                         std::string* error);

// A controller of product 0x3025 (it reports version 1.9 in the two-number
// form) or 0x600D (it never answers the version query), whose flash starts
// with a fixed pattern so that flashing an image really writes blocks.
// Null for any other product.
std::shared_ptr<EmulatedController> MakeSimulatedController(uint16_t productId);

// Plugs MakeSimulatedController(productId) into backend at kSimulatedPath
// and returns it; null, with nothing plugged, for an unknown product.
std::shared_ptr<EmulatedController> PlugSimulatedController(SimHidBackend& backend,
                                                            uint16_t productId);

// The most controllers --simulate-controllers plugs.
constexpr uint32_t kMaxSimulatedControllers = 16;

// Where the k-th (from 1) of count simulated controllers sits: kSimulatedPath
// when there is one, "sim:controller1".."sim:controllerN" otherwise.
std::string SimulatedPath(uint32_t k, uint32_t count);

// For demonstrations and tests of a failing update: the environment
// variable names emulated controllers ("sim:controller2", comma-separated)
// that refuse every erase, so that their updates fail as a controller
// that cannot be written would. Children inherit it with the environment.
constexpr const char* kSimulateFailingVariable = "KORVEX_SIMULATE_FAILING";
bool SimulatedControllerFails(const std::string& path);

// For tests of an update whose controller is pulled at its very end: the
// environment variable names a command, "block-crc" (the first block
// check), "set-info" (the information
// record) or "finish", at whose first request every emulated controller
// leaves the bus. Children inherit it with the environment.
constexpr const char* kSimulateGoneAtVariable = "KORVEX_SIMULATE_GONE_AT";
// The same for a controller that stays but never answers that command
// ("finish": it still acts on it).
constexpr const char* kSimulateSilentAtVariable = "KORVEX_SIMULATE_SILENT_AT";

// Plugs count controllers of productId, each answering every request
// replyDelayMs late (0: at once); those named
// by kSimulateFailingVariable refuse to be erased. False for an unknown product.
// With keeper, each controller starts as the last run left it (a notice
// for a state file that could not be taken is added to *notices).
bool PlugSimulatedControllers(SimHidBackend& backend, uint16_t productId, uint32_t count,
                              uint32_t replyDelayMs, class SimulatedKeeper* keeper = nullptr,
                              std::vector<std::string>* notices = nullptr);
