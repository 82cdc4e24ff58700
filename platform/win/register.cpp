// Registers the Windows "ftdi" backend (FTDI's D2XX driver) at load time, as
// platform/ftdi/register.cpp does on Linux. Built as its own object so that it lands in every
// executable and DLL that links ox::platform, although nothing refers to it.
#include "platform/registry.h"
#include "platform/win/d2xx_dll.h"

namespace {

std::unique_ptr<ox::d2xx::Backend> MakeDriverBackend(ox::Clock&, const ox::Environment&) {
  return ox::d2xx::win::MakeD2xxBackend();
}

struct Registrar {
  Registrar() { ox::d2xx::RegisterBackend("ftdi", &MakeDriverBackend); }
} const registrar;

}  // namespace
