// Names of the unit's options, limits and constants on the command line: the shared key table
// (protocol/keys.h) seen as a part and a page index, the form the command line's reads and
// writes use.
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
