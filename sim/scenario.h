// Scenario text (sim/README.md) to a description of the bus, checked line by line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/unit.h"

namespace ox::sim {

struct DeviceSetup {
  std::string kind = "unit";
  std::string serial;
  std::string description;
  UnitConfig unit;
  std::uint64_t unplug_after_bytes = 0;  // 0: never
  int drop_every = 0;                    // 0: nothing dropped
};

struct Scenario {
  std::string trace;
  double latency_ms = 1;
  std::vector<DeviceSetup> devices;
};

// Fills out on success; on failure says which line and why, and leaves out untouched.
bool ParseScenario(const std::string& text, Scenario* out, std::string* error);
Scenario DefaultScenario();

}  // namespace ox::sim
