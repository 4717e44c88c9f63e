// The --simulate option as every program takes it: the emulated controller
// and its product, given only after '=' ("--simulate 600d" is no product).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "options/option_table.h"
#include "sim/sim_presets.h"

template <class Options>
Option<Options> SimulateOption(std::optional<uint16_t> Options::*member, std::string_view help,
                               uint32_t shownWith = ~uint32_t{0}) {
  return {{"--simulate", "", OptionTakes::AttachedValue, "", "--simulate[=3025|600d]", help},
          [member](Options& o, const OptionUse& use, std::string* error) {
            return ParseSimulateValue(use.value, &(o.*member), error) ? OptionStep::Go
                                                                      : OptionStep::Fail;
          },
          shownWith};
}
