/*
 * Turns scenario text into a Scenario. Every line is tokenized first, and a pre-pass fixes the
 * kind of each [device] section so its keys can be parsed whatever order they come in. The main
 * pass applies [bus] keys, the keys common to all devices, and the kind's own keys to one draft
 * per device, stopping at the first bad line with its number. Afterwards a draft that used another
 * kind's key is refused, and each draft gets a default serial and description where none was
 * given, plus its position among devices of its kind. ReadScenarioFile caps the input size before
 * parsing.
 */
#include "sim/scenario.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/d2xx.h"
#include "sim/kind.h"
#include "sim/scenario_values.h"
#include "sim/model.h"

namespace ox::sim {
namespace {

std::string Unquote(std::string s) {
  // Only a value wrapped in a matching pair of double quotes loses them; inner quotes stay, and a
  // single '"' is left as it is.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string DefaultSerial(std::size_t position) {
  std::string s = kDefaultSerial;
  // The last letter runs B..Z over 25 positions, and from position 25 on the letter before it
  // counts the rounds. For example, 0 gives FT5QX2AB, 24 gives FT5QX2AZ and 25 gives FT5QX2BB.
  s.back() = char('B' + position % 25);  // FT5QX2AB, FT5QX2AC, ...
  if (position >= 25) s[s.size() - 2] = char('A' + (position / 25) % 26);
  return s;
}

// One line of the text: blank or comment, a section header, or name = value.
struct Line {
  enum Type { kSkip, kSection, kKey, kMalformed } type = kSkip;
  std::string text;  // the section header, or the key
  std::string value;
};

Line Tokenize(const std::string& raw) {
  Line l;
  const std::string line = Trim(raw);
  // A comment sign counts only at the start of the trimmed line, so a '#' inside a value is kept.
  if (line.empty() || line[0] == '#' || line[0] == ';') return l;
  // Any line starting with '[' is kept whole as a header; ParseScenario, not this function,
  // rejects unknown names.
  if (line.front() == '[') {
    l.type = Line::kSection;
    l.text = line;
    return l;
  }
  // Splits at the first '=', so the value itself may contain '='.
  const auto eq = line.find('=');
  if (eq == std::string::npos) {
    l.type = Line::kMalformed;
    return l;
  }
  l.type = Line::kKey;
  l.text = Trim(line.substr(0, eq));
  // Trimming happens before unquoting, so spaces inside quotes survive.
  l.value = Unquote(Trim(line.substr(eq + 1)));
  return l;
}

// The kind each [device] section names (its last valid `kind` line), so that its keys are read
// by that kind whatever order the lines come in. A section that names none is of the first kind.
std::vector<const DeviceKind*> SectionKinds(const std::vector<Line>& lines) {
  // There is one slot per [device] header in file order, and ParseScenario indexes it by its own
  // draft count. An unknown kind name leaves the earlier choice, and the "kind" key check in the
  // main pass then reports it.
  std::vector<const DeviceKind*> kinds;
  bool in_device = false;
  for (const Line& l : lines) {
    if (l.type == Line::kSection) {
      in_device = l.text == "[device]";
      if (in_device) kinds.push_back(Kinds().front());
    } else if (in_device && l.type == Line::kKey && l.text == "kind") {
      if (const DeviceKind* k = FindKind(l.value)) kinds.back() = k;
    }
  }
  return kinds;
}

// Collects one [device] section before defaults are filled in. line is the header's line, where a
// foreign-key error is placed.
struct DeviceDraft {
  DeviceSetup setup;
  bool serial_set = false, description_set = false;
  std::string foreign_key;  // first key that belongs to another kind, for the kind check
  const DeviceKind* foreign_kind = nullptr;
  int line = 0;
};

using DeviceKey = std::function<bool(DeviceDraft&, const std::string&)>;

// Keys every device takes: what it is, its USB identity and the bus's transfer faults.
const std::map<std::string, DeviceKey>& DeviceKeys() {
  // The "kind" value was already applied by SectionKinds, so its key here only checks that the
  // name exists.
  static const std::map<std::string, DeviceKey> keys = {
      {"kind", [](DeviceDraft&, const std::string& v) { return FindKind(v) != nullptr; }},
      {"serial",
       [](DeviceDraft& d, const std::string& v) {
         // A serial must be non-empty and strictly shorter than d2xx::kListTextSize; an empty
         // description is allowed.
         if (v.empty() || v.size() >= d2xx::kListTextSize) return false;
         d.setup.serial = v;
         // The assignment yields true and records that no default serial is needed.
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
         // Capped at 2^62, which still fits a long long and converts to uint64 unchanged.
         if (!ParseInt(v, 0, (1ll << 62), &x)) return false;
         d.setup.unplug_after_bytes = std::uint64_t(x);
         return true;
       }},
      {"flash",
       [](DeviceDraft& d, const std::string& v) {
         if (v.empty()) return false;
         d.setup.flash_name = v;
         return true;
       }},
      {"drop_every",
       [](DeviceDraft& d, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 1 << 30, &x)) return false;
         d.setup.drop_every = int(x);
         return true;
       }},
      {"returns_after_cycle",
       [](DeviceDraft& d, const std::string& v) { return ParseBool(v, &d.setup.returns_after_cycle); }},
      {"return_after_ms",
       [](DeviceDraft& d, const std::string& v) {
         // Up to a day: long enough for any test, short enough that the sum with bus time stays exact.
         double x;
         if (!ParseDouble(v, &x) || x < 0 || x > 86400000) return false;
         d.setup.return_after_ms = x;
         return true;
       }},
  };
  return keys;
}

}  // namespace

// A single unit with the default serial, the same one DefaultSerial(0) gives, and the kind's
// default description and settings.
Scenario DefaultScenario() {
  Scenario s;
  DeviceSetup d;
  d.kind = &UnitKind();
  d.serial = kDefaultSerial;
  d.description = UnitKind().default_description;
  d.settings = UnitKind().defaults();
  s.devices.push_back(d);
  return s;
}

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  std::vector<Line> lines;
  {
    std::stringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) lines.push_back(Tokenize(raw));
  }
  // The pre-pass runs over every line before any key is applied, so a "kind" line after a device's
  // other keys still decides how those keys are read.
  const std::vector<const DeviceKind*> kinds = SectionKinds(lines);

  Scenario result;
  std::vector<DeviceDraft> drafts;
  enum { kNone, kBus, kDevice } section = kNone;
  bool bus_seen = false;
  int line_no = 0;
  // Uses line_no as it stands when called: the current line, or the section header's line once it
  // has been reset after the loop.
  auto fail = [&](const std::string& msg) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + msg;
    return false;
  };

  for (const Line& l : lines) {
    ++line_no;
    if (l.type == Line::kSkip) continue;
    if (l.type == Line::kSection) {
      if (l.text == "[bus]") {
        if (bus_seen) return fail("second [bus] section");
        // A [bus] section after any [device] header is refused.
        if (!drafts.empty()) return fail("[bus] must come before the devices");
        bus_seen = true;
        section = kBus;
      } else if (l.text == "[device]") {
        section = kDevice;
        DeviceDraft& d = drafts.emplace_back();
        d.line = line_no;
        // drafts.size() - 1 is this section's index, and it matches SectionKinds because both
        // count every [device] header in the same order.
        d.setup.kind = kinds[drafts.size() - 1];
        d.setup.settings = d.setup.kind->defaults();
      } else {
        return fail("unknown section " + l.text);
      }
      continue;
    }
    if (l.type == Line::kMalformed) return fail("expected name = value");
    const std::string& key = l.text;
    const std::string& value = l.value;
    // A key before any section header is refused.
    if (section == kNone) return fail("'" + key + "' outside a section");
    if (section == kBus) {
      if (key == "trace") {
        result.trace = value;
      } else if (key == "latency_ms") {
        if (!ParseDouble(value, &result.latency_ms) || result.latency_ms < 0 || result.latency_ms > 255)
          return fail("latency_ms must be 0..255");
      } else if (key == "line_timing") {
        if (!ParseBool(value, &result.line_timing)) return fail("line_timing must be 0 or 1");
      } else {
        return fail("unknown [bus] key '" + key + "'");
      }
      continue;
    }
    // The section can only be kDevice here, and a kDevice section always has a draft.
    DeviceDraft& d = drafts.back();
    const DeviceKind& kind = *d.setup.kind;
    // The common keys are checked first, so they win over a kind key of the same name.
    if (auto it = DeviceKeys().find(key); it != DeviceKeys().end()) {
      if (!it->second(d, value)) return fail("bad value for '" + key + "': " + value);
    } else if (auto k = kind.keys.find(key); k != kind.keys.end()) {
      if (!k->second(d.setup.settings, value)) return fail("bad value for '" + key + "': " + value);
    } else if (const DeviceKind* other = KindWithKey(key)) {
      // Another kind's key: its value is still checked, the misplaced key is reported below.
      std::any scratch = other->defaults();
      // The scratch settings are thrown away. Only the first foreign key of each device is kept,
      // and the error is raised after the whole text has been parsed.
      if (!other->keys.at(key)(scratch, value)) return fail("bad value for '" + key + "': " + value);
      if (d.foreign_key.empty()) {
        d.foreign_key = key;
        d.foreign_kind = other;
      }
    } else {
      return fail("unknown device key '" + key + "'");
    }
  }

  // Counts devices per kind so that each gets its position within its kind.
  std::map<const DeviceKind*, int> of_kind;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    auto& d = drafts[i];
    if (!d.foreign_key.empty()) {
      // The error points at the offending section's header, not at the end of the text.
      line_no = d.line;
      return fail("'" + d.foreign_key + "' applies to kind = " + d.foreign_kind->name + " only");
    }
    // The default serial follows the device's position among all devices, not among those of its
    // kind.
    if (!d.serial_set) d.setup.serial = DefaultSerial(i);
    if (!d.description_set) d.setup.description = d.setup.kind->default_description;
    // Positions count up per kind in file order; for example, unit, programmer, unit gives 0, 0,
    // 1.
    d.setup.kind_position = of_kind[d.setup.kind]++;
    result.devices.push_back(std::move(d.setup));
  }
  *out = std::move(result);
  return true;
}

bool ReadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
  // Binary mode, so line endings reach the tokenizer unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  // Read no further than the cap: a device or pipe that never ends (/dev/zero) is refused
  // after kMaxScenarioBytes + 1 bytes instead of filling memory.
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // gcount is the number of bytes actually read, so a short file shrinks the buffer to its real
  // length.
  text.resize(std::size_t(in.gcount()));
  if (text.size() > kMaxScenarioBytes) {
    if (error) *error = "larger than " + std::to_string(kMaxScenarioBytes) + " bytes, not a scenario";
    return false;
  }
  // Parse errors are reported with a line number counted from the start of this text.
  return ParseScenario(text, out, error);
}

}  // namespace ox::sim
