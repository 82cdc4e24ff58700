// Bridge backends by name. Each backend registers its factory from a registrar object that is
// linked into every program and library that links the backend (platform/ftdi/register.cpp,
// sim/register.cpp); an entry point's Runtime (platform/runtime.h) builds the one it is told to.
#pragma once

#include <memory>
#include <string>

#include "platform/d2xx.h"

namespace ox {
class Clock;
struct Environment;
}  // namespace ox

namespace ox::d2xx {

// A new backend on `clock` (which outlives it), configured from `env` where it has settings
// there (the sim backend: scenario and trace files).
using BackendFactory = std::unique_ptr<Backend> (*)(Clock& clock, const Environment& env);

void RegisterBackend(const char* name, BackendFactory factory);
bool HasBackend(const std::string& name);
// A new backend of that name, or nullptr when none is registered under it.
std::unique_ptr<Backend> MakeBackend(const std::string& name, Clock& clock, const Environment& env);

}  // namespace ox::d2xx
