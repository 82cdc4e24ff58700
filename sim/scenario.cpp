#include "sim/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "platform/d2xx.h"

namespace ox::sim {
namespace {

constexpr const char* kBridgeDescription = "FT232R USB UART";

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
  const std::string t = Trim(s);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseDouble(const std::string& s, double* out) {
  const std::string t = Trim(s);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> items;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(Trim(item));
  if (items.size() == 1 && items[0].empty()) items.clear();
  return items;
}

bool ParseFloats(const std::string& s, std::size_t min, std::size_t max, std::vector<float>* out) {
  out->clear();
  for (const auto& item : SplitList(s)) {
    double v;
    if (!ParseDouble(item, &v)) return false;
    out->push_back(float(v));
  }
  return out->size() >= min && out->size() <= max;
}

bool ParseBool(const std::string& s, bool* out) {
  const std::string t = Trim(s);
  if (t == "1" || t == "true" || t == "yes" || t == "on") return *out = true, true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return *out = false, true;
  return false;
}

std::string DefaultSerial(std::size_t position) {
  std::string s = kDefaultSerial;
  s.back() = char('B' + position % 25);  // FT5QX2AB, FT5QX2AC, ...
  if (position >= 25) s[s.size() - 2] = char('A' + (position / 25) % 26);
  return s;
}

struct DeviceDraft {
  DeviceSetup setup;
  bool serial_set = false, description_set = false;
  std::string unit_key;  // first unit-only key seen, for the kind check
  int line = 0;
};

}  // namespace

Scenario DefaultScenario() {
  Scenario s;
  DeviceSetup d;
  d.serial = kDefaultSerial;
  d.description = kUnitDescription;
  s.devices.push_back(d);
  return s;
}

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  Scenario result;
  std::vector<DeviceDraft> drafts;
  enum { kNone, kBus, kDevice } section = kNone;
  bool bus_seen = false;
  std::string why;
  int line_no = 0;

  using Setter = std::function<bool(DeviceDraft&, const std::string&)>;
  auto unit_int = [](std::uint8_t UnitConfig::*field) {
    return [field](DeviceDraft& d, const std::string& v) {
      long long x;
      if (!ParseInt(v, 0, 255, &x)) return false;
      d.setup.unit.*field = std::uint8_t(x);
      return true;
    };
  };
  auto unit_ms = [](double UnitConfig::*field) {
    return [field](DeviceDraft& d, const std::string& v) {
      double x;
      if (!ParseDouble(v, &x) || x < 0) return false;
      d.setup.unit.*field = x;
      return true;
    };
  };
  auto truth_double = [](double TrueModel::*field) {
    return [field](DeviceDraft& d, const std::string& v) { return ParseDouble(v, &(d.setup.unit.truth.*field)); };
  };
  const std::map<std::string, Setter> unit_keys = {
      {"version",
       [](DeviceDraft& d, const std::string& v) {
         if (v.size() > 8) return false;
         d.setup.unit.version = v;
         return true;
       }},
      {"frame_period_ms", unit_ms(&UnitConfig::frame_period_ms)},
      {"reply_delay_ms", unit_ms(&UnitConfig::reply_delay_ms)},
      {"status", unit_int(&UnitConfig::status)},
      {"bberror", unit_int(&UnitConfig::bberror)},
      {"options",
       [](DeviceDraft& d, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 255, &x)) return false;
         d.setup.unit.eeprom.options = std::uint8_t(x);
         return true;
       }},
      {"limits",
       [](DeviceDraft& d, const std::string& v) {
         std::vector<float> f;
         if (!ParseFloats(v, 13, 13, &f)) return false;
         std::array<float, 13> a;
         std::copy(f.begin(), f.end(), a.begin());
         d.setup.unit.eeprom.limits = protocol::LimitsFromArray(a);
         return true;
       }},
      {"constants",
       [](DeviceDraft& d, const std::string& v) {
         std::vector<float> f;
         if (!ParseFloats(v, 24, 24, &f)) return false;
         std::array<float, 24> a;
         std::copy(f.begin(), f.end(), a.begin());
         d.setup.unit.eeprom.constants = protocol::ConstFromArray(a);
         return true;
       }},
      {"table_adc",
       [](DeviceDraft& d, const std::string& v) {
         auto& adc = d.setup.unit.eeprom.table.adc;
         adc.fill(0);
         std::size_t i = 0;
         for (const auto& item : SplitList(v)) {
           long long x;
           if (i >= adc.size() || !ParseInt(item, 0, 65535, &x)) return false;
           adc[i++] = std::uint16_t(x);
         }
         return true;
       }},
      {"table_temp",
       [](DeviceDraft& d, const std::string& v) {
         std::vector<float> f;
         if (!ParseFloats(v, 0, protocol::kTableRows, &f)) return false;
         auto& temp = d.setup.unit.eeprom.table.temp;
         temp.fill(0);
         std::copy(f.begin(), f.end(), temp.begin());
         return true;
       }},
      {"silent", [](DeviceDraft& d, const std::string& v) { return ParseBool(v, &d.setup.unit.silent); }},
      {"mute",
       [](DeviceDraft& d, const std::string& v) {
         d.setup.unit.mute.clear();
         for (const auto& item : SplitList(v)) {
           long long x;
           if (!ParseInt(item, 0, 255, &x)) return false;
           d.setup.unit.mute.insert(std::uint8_t(x));
         }
         return true;
       }},
      {"garbage_every",
       [](DeviceDraft& d, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 4096, &x)) return false;
         d.setup.unit.garbage_every = int(x);
         return true;
       }},
      {"pressure_mbar", truth_double(&TrueModel::pressure_mbar)},
      {"sensor_value", truth_double(&TrueModel::sensor_value)},
      {"load_ohm",
       [](DeviceDraft& d, const std::string& v) {
         std::vector<float> f;
         if (!ParseFloats(v, 2, 2, &f) || f[0] <= 0 || f[1] <= 0) return false;
         d.setup.unit.truth.load_ohm[0] = f[0];
         d.setup.unit.truth.load_ohm[1] = f[1];
         return true;
       }},
  };
  const std::map<std::string, Setter> device_keys = {
      {"kind",
       [](DeviceDraft& d, const std::string& v) {
         if (v != "unit" && v != "bridge") return false;
         d.setup.kind = v;
         return true;
       }},
      {"serial",
       [](DeviceDraft& d, const std::string& v) {
         if (v.empty() || v.size() >= d2xx::kListTextSize) return false;
         d.setup.serial = v;
         return d.serial_set = true;
       }},
      {"description",
       [](DeviceDraft& d, const std::string& v) {
         if (v.size() >= d2xx::kListTextSize) return false;
         d.setup.description = v;
         return d.description_set = true;
       }},
      {"unplug_after_bytes",
       [](DeviceDraft& d, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, (1ll << 62), &x)) return false;
         d.setup.unplug_after_bytes = std::uint64_t(x);
         return true;
       }},
      {"drop_every",
       [](DeviceDraft& d, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 1 << 30, &x)) return false;
         d.setup.drop_every = int(x);
         return true;
       }},
  };

  auto fail = [&](const std::string& msg) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + msg;
    return false;
  };

  std::stringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line == "[bus]") {
        if (bus_seen) return fail("second [bus] section");
        if (!drafts.empty()) return fail("[bus] must come before the devices");
        bus_seen = true;
        section = kBus;
      } else if (line == "[device]") {
        section = kDevice;
        drafts.emplace_back();
        drafts.back().line = line_no;
      } else {
        return fail("unknown section " + line);
      }
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) return fail("expected name = value");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Unquote(Trim(line.substr(eq + 1)));
    if (section == kNone) return fail("'" + key + "' outside a section");
    if (section == kBus) {
      if (key == "trace") {
        result.trace = value;
      } else if (key == "latency_ms") {
        if (!ParseDouble(value, &result.latency_ms) || result.latency_ms < 0 || result.latency_ms > 255)
          return fail("latency_ms must be 0..255");
      } else {
        return fail("unknown [bus] key '" + key + "'");
      }
      continue;
    }
    DeviceDraft& d = drafts.back();
    if (auto it = device_keys.find(key); it != device_keys.end()) {
      if (!it->second(d, value)) return fail("bad value for '" + key + "': " + value);
    } else if (auto u = unit_keys.find(key); u != unit_keys.end()) {
      if (!u->second(d, value)) return fail("bad value for '" + key + "': " + value);
      if (d.unit_key.empty()) d.unit_key = key;
    } else {
      return fail("unknown device key '" + key + "'");
    }
  }

  for (std::size_t i = 0; i < drafts.size(); ++i) {
    auto& d = drafts[i];
    if (d.setup.kind != "unit" && !d.unit_key.empty()) {
      line_no = d.line;
      return fail("'" + d.unit_key + "' applies to kind = unit only");
    }
    if (!d.serial_set) d.setup.serial = DefaultSerial(i);
    if (!d.description_set) d.setup.description = d.setup.kind == "unit" ? kUnitDescription : kBridgeDescription;
    result.devices.push_back(std::move(d.setup));
  }
  *out = std::move(result);
  return true;
}

}  // namespace ox::sim
