// The kinds of device a scenario can put on the bus. Each kind says in one place what it is
// called in a scenario (`kind = ...`), which keys it takes and how each is parsed, its default
// USB description, and how to build the device; Kinds() lists them all. A new device (the
// bootloader, the USB programmer with its target, the meter) is a new kind: a file that
// defines it, declared below and added to the list in sim/kinds.cpp.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ox::sim {

class Device;
struct DeviceSetup;

struct DeviceKind {
  // Reads one key's text into the kind's settings; false for a value the key does not take.
  using Setter = std::function<bool(std::any& settings, const std::string& value)>;

  std::string name;                 // the scenario's value of `kind`
  std::string default_description;  // USB description when the scenario gives none
  // The kind's own settings with every key at its default (empty for a kind without keys).
  std::function<std::any()> defaults;
  std::map<std::string, Setter> keys;
  // The device a scenario entry of this kind becomes (setup.settings came from defaults()).
  std::function<std::unique_ptr<Device>(const DeviceSetup& setup)> make;
};

// Every kind; the first is the one a [device] section has when it names none.
const std::vector<const DeviceKind*>& Kinds();
const DeviceKind* FindKind(const std::string& name);
// The first kind that takes this key, or nullptr when none does.
const DeviceKind* KindWithKey(const std::string& key);

// The kinds, one file each.
const DeviceKind& UnitKind();    // sim/unit_kind.cpp: the bias unit, application firmware
const DeviceKind& BridgeKind();  // sim/kinds.cpp: a blank bridge with nothing behind it
const DeviceKind& ProgrammerKind();  // sim/programmer_kind.cpp: the USB programmer and its chip

}  // namespace ox::sim
