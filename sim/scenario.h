// Scenario text (sim/README.md) to a description of the bus, checked line by line. The keys a
// device takes beyond its identity and transfer faults are its kind's (sim/kind.h).
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ox::sim {

struct DeviceKind;
struct Flash;

struct DeviceSetup {
  const DeviceKind* kind = nullptr;  // never null in a parsed scenario
  std::string serial;
  std::string description;
  std::any settings;                     // the kind's own (a UnitConfig for a unit)
  std::uint64_t unplug_after_bytes = 0;  // 0: never
  int drop_every = 0;                    // 0: nothing dropped
  bool returns_after_cycle = true;       // false: gone for good after FT_CyclePort
  // After it leaves the bus (unplug_after_bytes, or sim::Unplug) it comes back this long after,
  // power-cycled. 0: it stays away.
  double return_after_ms = 0;
  // Its place among the scenario's devices of its kind (0 for the first unit): what a kind may
  // use to tell its devices apart by default.
  int kind_position = 0;
  // `flash = NAME`: the chip's flash shared with every device that names it. Empty: the
  // device's own. The bus fills `flash` (one object per name) before it makes the device.
  std::string flash_name;
  std::shared_ptr<Flash> flash;
};

struct Scenario {
  std::string trace;
  double latency_ms = 1;
  // Paces the host's bytes one after another at the line's baud rate and format, and lands the
  // device's bytes after the bridge's latency timer as the host set it: durations as on hardware.
  bool line_timing = false;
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
