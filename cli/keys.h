// Names of the unit's options, limits and constants on the command line: the captions of the
// settings page (PTSHOW, CH1_MAX_U), the constants' captions with their channel (U_slope1,
// DAC_I_intercept2, Heat_slope, P_intercept), and the pages' edit names (edUslope1), in any case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ox::cli {

struct Key {
  enum class Part { kOption, kLimit, kConstant } part;
  int index;  // page index (options: bit)
};

std::optional<Key> FindKey(std::string_view name);
// The name the command line prints for a key.
std::string KeyName(const Key& key);

}  // namespace ox::cli
