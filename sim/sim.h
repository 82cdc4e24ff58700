// The simulated bus from outside: loading scenarios, and inspecting and controlling its devices
// and their firmware models. Every function acts on a given bus (sim/bus.h), which runs in the
// caller's process on the clock it was built on; BusOf finds the bus behind a context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "sim/flash.h"
#include "sim/model.h"

namespace ox {
struct Context;
}
namespace ox::d2xx {
class Backend;
}

namespace ox::sim {

class Bus;
struct AvrChip;

// The bus behind a context or backend, or nullptr when its backend is not a simulated bus.
Bus* BusOf(const Context& context);
Bus* BusOf(d2xx::Backend* backend);

// Replaces the bus's devices with those of a scenario (format: sim/README.md) and restarts the
// bus; open handles answer FT_IO_ERROR afterwards. A text with an error changes nothing and
// says which line is wrong. A bus starts with one standard unit (LoadDefaultScenario); the sim
// backend's bus starts with the scenario ORDAVEX_SIM_CONFIG names.
bool LoadScenarioText(Bus& bus, const std::string& text, std::string* error = nullptr);
bool LoadScenarioFile(Bus& bus, const std::string& path, std::string* error = nullptr);
// The scenario used when nothing is configured: one unit, serial kDefaultSerial.
void LoadDefaultScenario(Bus& bus);

// Inspection and control of the bus by device index: the device's place in the scenario, which
// stays the same while it is unplugged. Return false for a bad index or a device that is not a
// unit.
bool GetUnit(Bus& bus, int index, UnitSnapshot* out);
bool GetTrueModel(Bus& bus, int index, TrueModel* out);
bool SetTrueModel(Bus& bus, int index, const TrueModel& model);
bool GetOutputs(Bus& bus, int index, Outputs* out);
// The chip on a USB programmer's cable (kind `programmer`): flash, fuses as last written,
// programming mode, and counts of erases and page writes. False for a device of another kind.
bool GetChip(Bus& bus, int index, AvrChip* out);
// The flash behind the device at index (its own or the one it shares), copied out or replaced
// whole. False for a bad index or a device without flash. A replaced flash takes effect at the
// controller's next reset, as on the chip.
bool GetFlash(Bus& bus, int index, Flash* out);
bool SetFlash(Bus& bus, int index, const Flash& flash);
// Makes a device leave the bus (as if unplugged) or come back.
bool Unplug(Bus& bus, int index);
bool Replug(Bus& bus, int index);
// Devices in the scenario, present or unplugged (FT_ListDevices counts the present ones).
int DeviceCount(Bus& bus);

}  // namespace ox::sim
