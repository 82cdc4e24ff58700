#include "cli/keys.h"

#include <cctype>

#include "app/core/fields.h"

namespace ox::cli {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ConstName(int i) {
  const std::string caption = app::kConstCaptions[i];
  if (i < 8) return caption + "1";
  if (i < 16) return caption + "2";
  if (i < 20) {
    static const char* const heater[] = {"Heat_slope", "Heat_intercept", "DAC_Heat_slope", "DAC_Heat_intercept"};
    return heater[i - 16];
  }
  return caption;
}

}  // namespace

std::string KeyName(const Key& key) {
  switch (key.part) {
    case Key::Part::kOption: return app::kOptionCaptions[key.index];
    case Key::Part::kLimit: return app::kLimitCaptions[key.index];
    case Key::Part::kConstant: return ConstName(key.index);
  }
  return {};
}

std::optional<Key> FindKey(std::string_view name) {
  for (int i = 0; i < app::kOptionCount; ++i) {
    if (SameText(name, app::kOptionCaptions[i]) || SameText(name, app::kOptionNames[i])) return Key{Key::Part::kOption, i};
  }
  for (int i = 0; i < app::kLimitCount; ++i) {
    if (SameText(name, app::kLimitCaptions[i]) || SameText(name, app::kLimitEdits[i])) return Key{Key::Part::kLimit, i};
  }
  for (int i = 0; i < app::kConstCount; ++i) {
    const std::string_view edit = app::kConstEdits[i];
    if (SameText(name, ConstName(i)) || SameText(name, edit) || SameText(name, edit.substr(2))) {
      return Key{Key::Part::kConstant, i};
    }
  }
  return std::nullopt;
}

}  // namespace ox::cli
