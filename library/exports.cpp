// The C boundary of libordavex: the thirteen legacy exports (the handle API's are in
// handles.cpp), one-byte booleans, and no exception ever leaves the library (any failure inside becomes false or a count of 0). This is the library's
// entry point: on the first call it reads the environment (ORDAVEX_BACKEND, ORDAVEX_SIM_CONFIG,
// ORDAVEX_SIM_TRACE, ORDAVEX_TIME_SCALE) into a Runtime and builds the process's one device on
// its context.
#include "ordavex.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "library/device.h"
#include "library/shared.h"
#include "platform/clock.h"
#include "platform/runtime.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The header's sizes are the protocol's.
static_assert(ox::library::kMeasSize == OX_MEAS_SIZE);
static_assert(ox::library::kConstSize == OX_CONST_SIZE);
static_assert(ox::library::kConfigSize == OX_CONFIG_SIZE);
static_assert(ox::library::kQueueRecords == OX_QUEUE_RECORDS);
static_assert(2 * ox::library::kPageSize == OX_TABLE_ADC_SIZE);
static_assert(4 * ox::library::kPageSize == OX_TABLE_TEMP_SIZE);

namespace {

using ox::library::Device;

// The library's runtime (clock and bridge backend) and its device on it.
struct Library {
  Library() : runtime(ox::ReadEnvironment()), device(runtime.context()) {}
  ox::Runtime runtime;
  Device device;
};

std::atomic<Library*> g_library{nullptr};
std::atomic<bool> g_unloaded{false};
// Exports running now. Unload frees the device only once none is left inside it.
std::atomic<int> g_in_flight{0};

struct InFlight {
  InFlight() { g_in_flight.fetch_add(1, std::memory_order_seq_cst); }
  ~InFlight() { g_in_flight.fetch_sub(1, std::memory_order_seq_cst); }
};

// How long Unload waits for calls in flight to notice the close: past the longest step a
// command takes without looking (a 500 ms page pause), and never under the real floor.
constexpr double kInFlightWaitMs = 2 * ox::library::kStopWaitMs;

// Created on first use and freed only by Unload, never by a static destructor: the order of
// those at process end is not ours to choose.
Library& Instance() {
  static Library* lib = [] {
    auto* l = new Library();
    g_library.store(l, std::memory_order_release);
    return l;
  }();
  return *lib;
}

// Closes the unit, waits for calls in flight in other threads to return (the close makes them
// stop at their next send or poll), gives a receive thread that outlived the close a last
// chance to end, and frees the device and its runtime. A call or a receive thread still inside
// after that keeps using the device, the bridge and the clock, so then they stay allocated.
// Later calls do nothing.
void Unload() {
  g_unloaded.store(true, std::memory_order_seq_cst);
  Library* l = g_library.exchange(nullptr, std::memory_order_acq_rel);
  if (!l) return;
  ox::library::CloseAllUnits();
  l->device.Close();
  ox::Clock& clock = *l->runtime.context().clock;
  const double until = clock.NowMs() + ox::AtLeastRealMs(clock, kInFlightWaitMs, ox::library::kStopWaitFloorRealMs);
  while (g_in_flight.load(std::memory_order_seq_cst) > 0 && clock.NowMs() < until) {
    clock.SleepMs(ox::AtLeastRealMs(clock, 1, 1));
  }
  if (g_in_flight.load(std::memory_order_seq_cst) > 0) return;
  if (l->device.Release()) delete l;
}

template <class F>
ox_bool Guard(F&& f) {
  InFlight counted;
  try {
    return f() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

template <class F>
std::int32_t GuardCount(F&& f) {
  InFlight counted;
  try {
    return f();
  } catch (...) {
    return 0;
  }
}

// The device, or an exception (so false, or a count of 0) once the library has shut down: a
// call that comes later (another library's or the program's exit code) finds nothing to use
// instead of freed memory. Called inside Guard, whose count Unload sees before it frees.
Device& Dev() {
  if (g_unloaded.load(std::memory_order_seq_cst)) throw std::runtime_error("unloaded");
  return Instance().device;
}

}  // namespace

namespace ox::library {
const Context& SharedContext() {
  Dev();  // throws once unloaded
  return Instance().runtime.context();
}
std::atomic<int>& CallsInFlight() { return g_in_flight; }

#ifdef _WIN32
void HoldOwnModule(std::atomic<bool>& holding, bool hold) {
  if (holding.exchange(hold) == hold) return;
  const auto self_address = reinterpret_cast<LPCWSTR>(&CallsInFlight);
  HMODULE self = nullptr;
  if (hold) {
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, self_address, &self);
  } else if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  self_address, &self)) {
    ::FreeLibrary(self);  // the caller's own reference keeps the DLL loaded while this returns
  }
}
#else
void HoldOwnModule(std::atomic<bool>& holding, bool hold) { holding = hold; }
#endif
}  // namespace ox::library

namespace {

const std::uint8_t* In(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Out(void* p) { return static_cast<std::uint8_t*>(p); }

// Closes the unit when the library is unloaded (dlclose or process end), while the simulated
// bus and the rest of the process are still there.
__attribute__((destructor)) void CloseOnUnload() {
  try {
    Unload();
  } catch (...) {
  }
}

// The legacy unit's reference to the library's own DLL (HoldOwnModule): FreeLibrary on an open
// library leaves it loaded, and the unit open, until ox_Close or the end of the process.
std::atomic<bool> g_holding{false};
void HoldOwnModule(bool hold) { ox::library::HoldOwnModule(g_holding, hold); }

// Registered on the first successful open, after the bridge backend has built its own state, so
// at exit it runs before that state is destroyed.
struct CloseAtExit {
  ~CloseAtExit() { CloseOnUnload(); }
};

}  // namespace

extern "C" {

#ifdef _WIN32
// At the end of the process (reserved not null) Windows has already ended every other thread,
// the receive thread among them, and closes the driver's handles itself: waiting for that thread
// would only stall the exit, so the library is left as it is. The CRT runs the destructors above
// after this returns; they then find nothing to close.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved) {
    g_unloaded.store(true, std::memory_order_release);
    g_library.store(nullptr, std::memory_order_release);
  }
  return TRUE;
}
#endif

OX_API ox_bool OX_CALL ox_Open(void) {
  return Guard([] {
    const bool ok = Dev().Open();
    if (ok) static CloseAtExit closer;
    HoldOwnModule(ok);
    return ok;
  });
}

OX_API ox_bool OX_CALL ox_Close(void) {
  Guard([] { return Dev().Close(); });
  HoldOwnModule(false);
  return 1;
}

OX_API ox_bool OX_CALL ox_GetEeConst(void* constants) {
  return Guard([&] { return constants && Dev().GetEeConst(Out(constants)); });
}

OX_API ox_bool OX_CALL ox_PutEeConst(const void* constants) {
  return Guard([&] { return constants && Dev().PutEeConst(In(constants)); });
}

OX_API ox_bool OX_CALL ox_SaveEeConst(void) {
  return Guard([] { return Dev().SaveEeConst(); });
}

OX_API int32_t OX_CALL ox_GetData(void* records) {
  return GuardCount([&] { return records ? Dev().GetData(Out(records), false) : 0; });
}

OX_API ox_bool OX_CALL ox_PutData(const void* config) {
  return Guard([&] { return config && Dev().PutData(In(config)); });
}

OX_API ox_bool OX_CALL ox_PutEeTable(const void* adc, const void* temp) {
  return Guard([&] { return adc && temp && Dev().PutEeTable(In(adc), In(temp)); });
}

OX_API ox_bool OX_CALL ox_GetEeTable(void* adc, void* temp) {
  return Guard([&] { return adc && temp && Dev().GetEeTable(Out(adc), Out(temp)); });
}

OX_API int32_t OX_CALL ox_LVGetData(void* records) {
  return GuardCount([&] { return records ? Dev().GetData(Out(records), true) : 0; });
}

OX_API ox_bool OX_CALL ox_Short(uint8_t channel, uint8_t shorted) {
  return Guard([&] { return Dev().Short(channel, shorted); });
}

OX_API ox_bool OX_CALL ox_Mode(uint8_t channel, uint8_t mode) {
  return Guard([&] { return Dev().Mode(channel, mode); });
}

OX_API ox_bool OX_CALL ox_Value(uint8_t output, float value) {
  return Guard([&] { return Dev().Value(output, value); });
}

}  // extern "C"
