// Scenario text (sim/README.md) to a description of the bus, checked line by line. The keys a
// device takes beyond its identity and transfer faults are its kind's (sim/kind.h).
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ox::sim {

struct DeviceKind;

struct DeviceSetup {
  const DeviceKind* kind = nullptr;  // never null in a parsed scenario
  std::string serial;
  std::string description;
  std::any settings;                     // the kind's own (a UnitConfig for a unit)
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
// One unit with serial number kDefaultSerial.
Scenario DefaultScenario();
// A scenario file is a few kilobytes; anything past this is refused unread.
inline constexpr std::size_t kMaxScenarioBytes = 1024 * 1024;
// The scenario in a file; false with the reason ("cannot read FILE", "line N: ...", "larger
// than ... bytes") otherwise.
bool ReadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace ox::sim
