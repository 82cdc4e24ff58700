// Registers the "ftdi" backend at load time, as sim/register.cpp does for the simulator. Built
// as its own object so that it lands in every executable and shared library that links
// ox::platform, although nothing refers to it.
#include "platform/ftdi/ftdi_backend.h"
#include "platform/registry.h"

namespace {

std::unique_ptr<ox::d2xx::Backend> MakeLibftdiBackend(ox::Clock& clock, const ox::Environment&) {
  return ox::d2xx::ftdi::MakeFtdiBackend(&ox::d2xx::ftdi::MakeLibFtdi, clock);
}

struct Registrar {
  Registrar() { ox::d2xx::RegisterBackend("ftdi", &MakeLibftdiBackend); }
} const registrar;

}  // namespace
