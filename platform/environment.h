// The process's ORDAVEX_* settings, read in one place. Only entry points call ReadEnvironment()
// (the program's main, the library's exports, the tools, test fixtures); everything below them
// is handed what it needs, so no module reads the environment behind its caller's back.
#pragma once

#include <string>

namespace ox {

struct Environment {
  std::string backend = "ftdi";  // ORDAVEX_BACKEND: bridge backend by name ("ftdi", "sim")
  std::string sim_config;        // ORDAVEX_SIM_CONFIG: scenario file of the simulated bus
  std::string sim_trace;         // ORDAVEX_SIM_TRACE: wire trace file (wins over the scenario's)
  double time_scale = 1;         // ORDAVEX_TIME_SCALE: clock runs this many times faster
  std::string config_dir;        // ORDAVEX_CONFIG_DIR: folder of the program's settings
};

// Unset or empty variables keep the defaults above; a time scale that is not a positive number
// counts as 1.
Environment ReadEnvironment();

}  // namespace ox
