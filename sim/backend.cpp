/*
 * Builds the sim backend's bus from the default scenario, or from the scenario file the
 * environment names; if that file fails, the error goes to standard error and an empty Scenario is
 * used, so the bus has no devices.
 */
#include "sim/backend.h"

#include <cstdio>

#include "platform/environment.h"
#include "sim/bus.h"
#include "sim/scenario.h"

namespace ox::sim {

std::unique_ptr<d2xx::Backend> MakeSimBackend(Clock& clock, const Environment& env) {
  Scenario s = DefaultScenario();
  if (!env.sim_config.empty()) {
    std::string error;
    if (!ReadScenarioFile(env.sim_config, &s, &error)) {
      // "cannot read FILE", or "FILE: line N: why".
      const std::string where = error.rfind("cannot read", 0) == 0 ? "" : env.sim_config + ": ";
      std::fprintf(stderr, "ordavex sim: %s%s; the bus stays empty\n", where.c_str(), error.c_str());
      s = Scenario{};
    }
  }
  return std::make_unique<Bus>(clock, s, env.sim_trace);
}

}  // namespace ox::sim
