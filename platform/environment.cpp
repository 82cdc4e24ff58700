/*
 * Builds an Environment from the ORDAVEX_* variables, keeping each default when a variable is
 * unset or empty.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace ox {
namespace {

void Take(const char* name, std::string* out) {
  const char* v = std::getenv(name);
  if (v && *v) *out = v;
}

}  // namespace

Environment ReadEnvironment() {
  Environment env;
  Take("ORDAVEX_BACKEND", &env.backend);
  Take("ORDAVEX_SIM_CONFIG", &env.sim_config);
  Take("ORDAVEX_SIM_TRACE", &env.sim_trace);
  Take("ORDAVEX_CONFIG_DIR", &env.config_dir);
  if (const char* s = std::getenv("ORDAVEX_TIME_SCALE")) {
    // atof gives 0 for text that is no number, so such a scale, like a negative one, stays 1.
    const double f = std::atof(s);
    if (f > 0) env.time_scale = f;
  }
  return env;
}

}  // namespace ox
