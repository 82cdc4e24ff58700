// The bias unit as a scenario sees it: `kind = unit`, its keys (initial EEPROM, version, timing,
// connected loads, faults; sim/README.md) and the Unit it becomes.
#include <algorithm>
#include <array>

#include "sim/kind.h"
#include "sim/scenario.h"
#include "sim/scenario_values.h"
#include "sim/unit.h"

namespace ox::sim {
namespace {

using Parse = bool (*)(UnitConfig&, const std::string&);

// A key's parser on the unit's own settings.
DeviceKind::Setter On(Parse parse) {
  // The setter casts the type-erased settings to a UnitConfig reference, so each parser writes
  // straight into the scenario's stored config; settings of any other type make any_cast throw.
  return [parse](std::any& settings, const std::string& v) { return parse(std::any_cast<UnitConfig&>(settings), v); };
}

// Only 0..255 is accepted; unparsable or out-of-range text returns false and leaves *out
// untouched.
bool Byte(const std::string& v, std::uint8_t* out) {
  long long x;
  if (!ParseInt(v, 0, 255, &x)) return false;
  *out = std::uint8_t(x);
  return true;
}

// Negative durations are refused; zero is accepted.
bool Milliseconds(const std::string& v, double* out) {
  double x;
  if (!ParseDouble(v, &x) || x < 0) return false;
  *out = x;
  return true;
}

// Minimum and maximum count are both N, so exactly N values are needed (13 for limits, 24 for
// constants), and the copy fills the whole array.
template <std::size_t N>
bool FloatArray(const std::string& v, std::array<float, N>* out) {
  std::vector<float> f;
  if (!ParseFloats(v, N, N, &f)) return false;
  std::copy(f.begin(), f.end(), out->begin());
  return true;
}

// Built once on the first call and shared afterwards; each key maps to a setter that returns false
// to reject its value.
const std::map<std::string, DeviceKind::Setter>& UnitKeys() {
  static const std::map<std::string, DeviceKind::Setter> keys = {
      {"version", On([](UnitConfig& u, const std::string& v) {
         // Versions longer than eight characters are refused.
         if (v.size() > 8) return false;
         u.version = v;
         return true;
       })},
      {"frame_period_ms", On([](UnitConfig& u, const std::string& v) { return Milliseconds(v, &u.frame_period_ms); })},
      {"reply_delay_ms", On([](UnitConfig& u, const std::string& v) { return Milliseconds(v, &u.reply_delay_ms); })},
      {"status", On([](UnitConfig& u, const std::string& v) { return Byte(v, &u.status); })},
      {"bberror", On([](UnitConfig& u, const std::string& v) { return Byte(v, &u.bberror); })},
      {"options", On([](UnitConfig& u, const std::string& v) { return Byte(v, &u.eeprom.options); })},
      {"limits", On([](UnitConfig& u, const std::string& v) {
         std::array<float, 13> a;
         if (!FloatArray(v, &a)) return false;
         u.eeprom.limits = protocol::LimitsFromArray(a);
         return true;
       })},
      {"constants", On([](UnitConfig& u, const std::string& v) {
         std::array<float, 24> a;
         if (!FloatArray(v, &a)) return false;
         u.eeprom.constants = protocol::ConstFromArray(a);
         return true;
       })},
      {"table_adc", On([](UnitConfig& u, const std::string& v) {
         // Rows are cleared before parsing, so a shorter list leaves the remaining rows zero; more
         // items than the table holds, or any value outside 0..65535, rejects the key.
         auto& adc = u.eeprom.table.adc;
         adc.fill(0);
         std::size_t i = 0;
         for (const auto& item : SplitList(v)) {
           long long x;
           if (i >= adc.size() || !ParseInt(item, 0, 65535, &x)) return false;
           adc[i++] = std::uint16_t(x);
         }
         return true;
       })},
      {"table_temp", On([](UnitConfig& u, const std::string& v) {
         std::vector<float> f;
         // Anywhere from zero to kTableRows values; unlisted rows stay zero after the fill.
         if (!ParseFloats(v, 0, protocol::kTableRows, &f)) return false;
         auto& temp = u.eeprom.table.temp;
         temp.fill(0);
         std::copy(f.begin(), f.end(), temp.begin());
         return true;
       })},
      {"silent", On([](UnitConfig& u, const std::string& v) { return ParseBool(v, &u.silent); })},
      {"mute", On([](UnitConfig& u, const std::string& v) {
         // Cleared first, so repeating the key replaces the earlier codes instead of adding to
         // them.
         u.mute.clear();
         for (const auto& item : SplitList(v)) {
           std::uint8_t code;
           if (!Byte(item, &code)) return false;
           u.mute.insert(code);
         }
         return true;
       })},
      {"garbage_every", On([](UnitConfig& u, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 4096, &x)) return false;
         u.garbage_every = int(x);
         return true;
       })},
      {"flip_host", On([](UnitConfig& u, const std::string& v) {
         // Two to four items: code, offset, then an optional count (default 1) and mask (default
         // 0x01, at least 1). For example, "3,5" gives code 3, offset 5, count 1 and mask 0x01.
         const auto items = SplitList(v);
         if (items.size() < 2 || items.size() > 4) return false;
         long long code, offset, count = 1, mask = 0x01;
         if (!ParseInt(items[0], 0, 255, &code) || !ParseInt(items[1], 0, 255, &offset)) return false;
         if (items.size() > 2 && !ParseInt(items[2], 0, 1 << 20, &count)) return false;
         if (items.size() > 3 && !ParseInt(items[3], 1, 255, &mask)) return false;
         u.flip_host = {true, std::uint8_t(code), std::size_t(offset), int(count), std::uint8_t(mask)};
         return true;
       })},
      {"firmware", On([](UnitConfig& u, const std::string& v) {
         // Only these three words are accepted, matched exactly.
         static const std::map<std::string, FirmwareFill> fills = {
             {"blank", FirmwareFill::Blank},
             {"bootloader", FirmwareFill::Bootloader},
             {"shipped", FirmwareFill::Shipped},
         };
         auto it = fills.find(v);
         if (it == fills.end()) return false;
         u.firmware = it->second;
         return true;
       })},
      {"bad_fills", On([](UnitConfig& u, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 1 << 20, &x)) return false;
         u.bad_fills = int(x);
         return true;
       })},
      {"lost_probes", On([](UnitConfig& u, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 1 << 20, &x)) return false;
         u.lost_probes = int(x);
         return true;
       })},
      {"pressure_mbar", On([](UnitConfig& u, const std::string& v) {
         // The flag records whether the scenario gave a pressure, so UnitInputsByPosition leaves
         // it alone; a failed parse clears the flag.
         return u.pressure_set = ParseDouble(v, &u.truth.pressure_mbar);
       })},
      {"sensor_value", On([](UnitConfig& u, const std::string& v) {
         return u.sensor_set = ParseDouble(v, &u.truth.sensor_value);
       })},
      {"load_ohm", On([](UnitConfig& u, const std::string& v) {
         std::vector<float> f;
         // Exactly two loads, both above zero.
         if (!ParseFloats(v, 2, 2, &f) || f[0] <= 0 || f[1] <= 0) return false;
         u.truth.load_ohm[0] = f[0];
         u.truth.load_ohm[1] = f[1];
         return true;
       })},
  };
  return keys;
}

}  // namespace

void UnitInputsByPosition(UnitConfig& config, int position) {
  // Forty steps and round again: the inputs stay well inside the converters' range.
  const int k = position % 40;
  const TrueModel base = DefaultTrueModel();
  if (!config.pressure_set) config.truth.pressure_mbar = base.pressure_mbar + 25.0 * k;
  if (!config.sensor_set) config.truth.sensor_value = base.sensor_value + 1000.0 * k;
}

const DeviceKind& UnitKind() {
  static const DeviceKind kind{
      "unit",
      kUnitDescription,
      [] { return std::any(UnitConfig{}); },
      UnitKeys(),
      [](const DeviceSetup& d) {
        // Copied so the shared parsed settings stay unchanged; the unit's position among its kind
        // then varies the inputs before the Unit takes the config.
        UnitConfig config = std::any_cast<const UnitConfig&>(d.settings);
        UnitInputsByPosition(config, d.kind_position);
        return std::make_unique<Unit>(d.serial, d.description, std::move(config), d.flash);
      },
  };
  return kind;
}

}  // namespace ox::sim
