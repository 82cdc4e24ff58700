#include "sim/sim.h"

#include <fstream>
#include <sstream>

#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/unit.h"

namespace ox::sim {

bool LoadScenarioText(const std::string& text, std::string* error) {
  Scenario s;
  if (!ParseScenario(text, &s, error)) return false;
  Bus::Instance().Load(s);
  return true;
}

bool LoadScenarioFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return LoadScenarioText(text.str(), error);
}

void LoadDefaultScenario() { Bus::Instance().Load(DefaultScenario()); }

namespace {
template <class F>
bool WithUnit(int index, F f) {
  bool is_unit = false;
  const bool found = Bus::Instance().WithDevice(index, [&](Device& d) {
    if (auto* u = dynamic_cast<Unit*>(&d)) {
      is_unit = true;
      f(*u);
    }
  });
  return found && is_unit;
}
}  // namespace

bool GetUnit(int index, UnitSnapshot* out) {
  return out && WithUnit(index, [&](Unit& u) { *out = u.Snapshot(); });
}
bool GetTrueModel(int index, TrueModel* out) {
  return out && WithUnit(index, [&](Unit& u) { *out = u.Truth(); });
}
bool SetTrueModel(int index, const TrueModel& model) {
  return WithUnit(index, [&](Unit& u) { u.SetTruth(model); });
}
bool GetOutputs(int index, Outputs* out) {
  return out && WithUnit(index, [&](Unit& u) { *out = u.PhysicalOutputs(); });
}
bool Unplug(int index) { return Bus::Instance().SetPresent(index, false); }
bool Replug(int index) { return Bus::Instance().SetPresent(index, true); }
int DeviceCount() { return Bus::Instance().DeviceCount(); }

}  // namespace ox::sim
