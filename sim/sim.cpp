/*
 * Carries outside requests to a simulated bus. A scenario is parsed into a local Scenario and
 * handed to the bus only when parsing succeeds. Each device query reaches its device through the
 * bus's WithDevice callback and uses dynamic_cast to check for the kind it needs, returning true
 * only when the index names a device of that kind or one with flash.
 */
#include "sim/sim.h"

#include "platform/context.h"
#include "platform/d2xx.h"
#include "sim/bus.h"
#include "sim/programmer.h"
#include "sim/scenario.h"
#include "sim/unit.h"

namespace ox::sim {

// dynamic_cast yields nullptr when the backend is any other d2xx backend.
Bus* BusOf(d2xx::Backend* backend) { return dynamic_cast<Bus*>(backend); }
Bus* BusOf(const Context& context) { return BusOf(context.bridge.backend()); }

bool LoadScenarioText(Bus& bus, const std::string& text, std::string* error) {
  Scenario s;
  // On a parse error the bus is never touched, so its devices stay as they were.
  if (!ParseScenario(text, &s, error)) return false;
  bus.Load(s);
  return true;
}

bool LoadScenarioFile(Bus& bus, const std::string& path, std::string* error) {
  Scenario s;
  if (!ReadScenarioFile(path, &s, error)) return false;
  bus.Load(s);
  return true;
}

void LoadDefaultScenario(Bus& bus) { bus.Load(DefaultScenario()); }

namespace {
template <class F>
bool WithUnit(Bus& bus, int index, F f) {
  bool is_unit = false;
  // f runs only inside the callback and only for a Unit, so a device of another kind is reported
  // as false and left unchanged.
  const bool found = bus.WithDevice(index, [&](Device& d) {
    if (auto* u = dynamic_cast<Unit*>(&d)) {
      is_unit = true;
      f(*u);
    }
  });
  return found && is_unit;
}
}  // namespace

bool GetUnit(Bus& bus, int index, UnitSnapshot* out) {
  // A null out is refused before the bus is searched.
  return out && WithUnit(bus, index, [&](Unit& u) { *out = u.Snapshot(); });
}
bool GetTrueModel(Bus& bus, int index, TrueModel* out) {
  return out && WithUnit(bus, index, [&](Unit& u) { *out = u.Truth(); });
}
bool SetTrueModel(Bus& bus, int index, const TrueModel& model) {
  return WithUnit(bus, index, [&](Unit& u) { u.SetTruth(model); });
}
bool GetOutputs(Bus& bus, int index, Outputs* out) {
  return out && WithUnit(bus, index, [&](Unit& u) { *out = u.PhysicalOutputs(); });
}
bool GetChip(Bus& bus, int index, AvrChip* out) {
  bool is_programmer = false;
  const bool found = bus.WithDevice(index, [&](Device& d) {
    if (auto* p = dynamic_cast<Programmer*>(&d)) {
      is_programmer = true;
      if (out) *out = p->Chip();
    }
  });
  // Here out is tested last, so a null out still searches the bus but returns false.
  return out && found && is_programmer;
}
bool GetFlash(Bus& bus, int index, Flash* out) {
  bool has = false;
  const bool found = bus.WithDevice(index, [&](Device& d) {
    if (Flash* f = d.FlashMemory()) {
      has = true;
      // A null out turns the call into a test of whether the device has flash.
      if (out) *out = *f;
    }
  });
  return found && has;
}
bool SetFlash(Bus& bus, int index, const Flash& flash) {
  bool has = false;
  const bool found = bus.WithDevice(index, [&](Device& d) {
    if (Flash* f = d.FlashMemory()) {
      has = true;
      *f = flash;
    }
  });
  return found && has;
}
bool Unplug(Bus& bus, int index) { return bus.SetPresent(index, false); }
bool Replug(Bus& bus, int index) { return bus.SetPresent(index, true); }
int DeviceCount(Bus& bus) { return bus.DeviceCount(); }

}  // namespace ox::sim
