// The list of device kinds, and the simplest of them: a bridge with nothing behind it.
#include "sim/kind.h"

#include "sim/device.h"
#include "sim/scenario.h"

namespace ox::sim {

const DeviceKind& BridgeKind() {
  static const DeviceKind kind{
      "bridge",
      "FT232R USB UART",
      [] { return std::any(); },
      {},
      [](const DeviceSetup& d) { return std::make_unique<Device>(d.serial, d.description); },
  };
  return kind;
}

const std::vector<const DeviceKind*>& Kinds() {
  static const std::vector<const DeviceKind*> kinds = {&UnitKind(), &BridgeKind(), &ProgrammerKind()};
  return kinds;
}

const DeviceKind* FindKind(const std::string& name) {
  for (const DeviceKind* k : Kinds()) {
    if (k->name == name) return k;
  }
  return nullptr;
}

const DeviceKind* KindWithKey(const std::string& key) {
  for (const DeviceKind* k : Kinds()) {
    if (k->keys.count(key)) return k;
  }
  return nullptr;
}

}  // namespace ox::sim
