// Registers the "sim" backend at load time. Built as its own object so that it lands in every
// executable and shared library that links ox::sim, although nothing refers to it.
#include "platform/registry.h"
#include "sim/backend.h"

namespace {

struct Registrar {
  Registrar() { ox::d2xx::RegisterBackend("sim", &ox::sim::MakeSimBackend); }
} const registrar;

}  // namespace
