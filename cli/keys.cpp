/*
 * Maps between the shared protocol key table and the command line's Key form, by name in either
 * direction.
 */
#include "cli/keys.h"

#include "protocol/keys.h"

namespace ox::cli {

namespace {
// Any part other than option or limit maps to kConstant.
Key::Part PartOf(protocol::KeyPart part) {
  switch (part) {
    case protocol::KeyPart::kOption: return Key::Part::kOption;
    case protocol::KeyPart::kLimit: return Key::Part::kLimit;
    default: return Key::Part::kConstant;
  }
}
}  // namespace

// Linear search of the table. A part and index with no entry give an empty name.
std::string KeyName(const Key& key) {
  for (const protocol::KeyInfo& k : protocol::Keys()) {
    if (PartOf(k.part) == key.part && k.index == key.index) return k.name;
  }
  return {};
}

std::optional<Key> FindKey(std::string_view name) {
  const protocol::KeyInfo* k = protocol::FindKey(name);
  if (!k) return std::nullopt;
  return Key{PartOf(k->part), k->index};
}

}  // namespace ox::cli
