// The "sim" backend of the d2xx facade (registered under that name by sim/register.cpp): a
// virtual bus on the given clock, with the scenario and wire trace the environment names.
#pragma once

#include <memory>

#include "platform/d2xx.h"

namespace ox {
class Clock;
struct Environment;
}  // namespace ox

namespace ox::sim {

// The bus holds env.sim_config's devices (one standard unit when none is named; none when the
// file cannot be read or has an error, which is said on standard error) and traces to
// env.sim_trace when set.
std::unique_ptr<d2xx::Backend> MakeSimBackend(Clock& clock, const Environment& env);

}  // namespace ox::sim
