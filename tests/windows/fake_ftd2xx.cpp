// A stand-in for FTDI's driver library in the Windows tests: an ftd2xx.dll with the D2XX calls
// ordavex.dll binds by name, answered by the simulated bus (scenario, trace and time scale from
// the ORDAVEX_* environment). The caller's received-character event is a Win32 event handle, as
// with the real driver: a relay thread per armed handle passes the bus's signal on to it.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/environment.h"
#include "platform/event.h"
#include "sim/backend.h"

namespace {

namespace d = ox::d2xx;

struct Relay {
  Relay(ox::Clock& clock, HANDLE target) : target(target) {
    thread = std::thread([this, &clock] {
      while (!stop.load()) {
        if (from_bus.Wait(clock, 20)) ::SetEvent(this->target);
      }
    });
  }
  ~Relay() {
    stop.store(true);
    thread.join();
  }
  ox::Event from_bus;
  HANDLE target;
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct Fake {
  Fake() : env(ox::ReadEnvironment()), clock(ox::MakeClock(env.time_scale)), bus(ox::sim::MakeSimBackend(*clock, env)) {}
  ox::Environment env;
  std::unique_ptr<ox::Clock> clock;
  std::unique_ptr<d::Backend> bus;
  d::Bridge bridge{bus.get()};
  std::mutex mutex;
  std::map<d::FT_HANDLE, std::unique_ptr<Relay>> relays;
};

// Never freed, and the DLL kept loaded once used: the bus's thread could not be joined while
// Windows unloads the DLL, and at the end of the process Windows has already stopped it.
Fake& F() {
  static Fake* fake = [] {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&F), &self);
    return new Fake;
  }();
  return *fake;
}

}  // namespace

#define FAKE_CALL extern "C" __declspec(dllexport) ULONG WINAPI

FAKE_CALL FT_ListDevices(PVOID a, PVOID b, DWORD flags) { return F().bridge.ListDevices(a, b, flags); }
FAKE_CALL FT_Open(int index, PVOID* h) { return F().bridge.Open(index, h); }
FAKE_CALL FT_Close(PVOID h) {
  const ULONG s = F().bridge.Close(h);
  std::lock_guard lock(F().mutex);
  F().relays.erase(h);
  return s;
}
FAKE_CALL FT_Read(PVOID h, LPVOID buf, DWORD n, LPDWORD got) {
  return F().bridge.Read(h, buf, n, reinterpret_cast<std::uint32_t*>(got));
}
FAKE_CALL FT_Write(PVOID h, LPVOID buf, DWORD n, LPDWORD put) {
  return F().bridge.Write(h, buf, n, reinterpret_cast<std::uint32_t*>(put));
}
FAKE_CALL FT_Purge(PVOID h, ULONG mask) { return F().bridge.Purge(h, mask); }
FAKE_CALL FT_GetQueueStatus(PVOID h, DWORD* n) {
  return F().bridge.GetQueueStatus(h, reinterpret_cast<std::uint32_t*>(n));
}
FAKE_CALL FT_SetBaudRate(PVOID h, ULONG baud) { return F().bridge.SetBaudRate(h, baud); }
FAKE_CALL FT_SetDataCharacteristics(PVOID h, UCHAR bits, UCHAR stop, UCHAR parity) {
  return F().bridge.SetDataCharacteristics(h, bits, stop, parity);
}
FAKE_CALL FT_SetFlowControl(PVOID h, USHORT flow, UCHAR on, UCHAR off) {
  return F().bridge.SetFlowControl(h, flow, on, off);
}
FAKE_CALL FT_SetTimeouts(PVOID h, ULONG r, ULONG w) { return F().bridge.SetTimeouts(h, r, w); }
FAKE_CALL FT_SetLatencyTimer(PVOID h, UCHAR ms) { return F().bridge.SetLatencyTimer(h, ms); }
FAKE_CALL FT_SetEventNotification(PVOID h, DWORD mask, PVOID event) {
  Fake& f = F();
  std::lock_guard lock(f.mutex);
  f.bridge.SetEventNotification(h, 0, nullptr);
  f.relays.erase(h);
  if (!event || !mask) return d::FT_OK;
  auto relay = std::make_unique<Relay>(*f.clock, static_cast<HANDLE>(event));
  const ULONG s = f.bridge.SetEventNotification(h, mask, &relay->from_bus);
  if (s == d::FT_OK) f.relays[h] = std::move(relay);
  return s;
}
FAKE_CALL FT_SetUSBParameters(PVOID h, ULONG in, ULONG out) { return F().bridge.SetUSBParameters(h, in, out); }
FAKE_CALL FT_SetDivisor(PVOID h, USHORT divisor) { return F().bridge.SetDivisor(h, divisor); }
FAKE_CALL FT_CyclePort(PVOID h) { return F().bridge.CyclePort(h); }
