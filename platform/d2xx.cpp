#include "platform/d2xx.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace ox::d2xx {

#ifdef OX_HAVE_FTDI
Backend* CreateFtdiBackend();  // platform/ftdi_backend.cpp
#endif

namespace {

struct Registry {
  Registry() {
#ifdef OX_HAVE_FTDI
    factories["ftdi"] = &CreateFtdiBackend;
#endif
  }
  std::mutex mutex;
  std::map<std::string, BackendFactory> factories;
  std::string requested;  // set by SelectBackend before first use
  bool chosen = false;
  std::string chosen_name;
  Backend* backend = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string DefaultName() {
  const char* env = std::getenv("ORDAVEX_BACKEND");
  if (env && *env) return env;
  return "ftdi";
}

}  // namespace

void RegisterBackend(const char* name, BackendFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[name] = factory;
}

bool SelectBackend(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.chosen) return r.chosen_name == name;
  if (!r.factories.count(name)) return false;
  r.requested = name;
  return true;
}

std::string ChosenBackendName() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.chosen) return r.chosen_name;
  return r.requested.empty() ? DefaultName() : r.requested;
}

Backend* ActiveBackend() {
  static std::atomic<Backend*> fast{nullptr};
  if (Backend* b = fast.load(std::memory_order_acquire)) return b;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.chosen) {
    r.chosen = true;
    r.chosen_name = r.requested.empty() ? DefaultName() : r.requested;
    auto it = r.factories.find(r.chosen_name);
    if (it != r.factories.end()) r.backend = it->second();
    if (!r.backend) {
      std::fprintf(stderr, "ordavex: bridge backend \"%s\" is not available in this build\n",
                   r.chosen_name.c_str());
    }
    fast.store(r.backend, std::memory_order_release);
  }
  return r.backend;
}

const char* StatusName(FT_STATUS s) {
  static const char* const names[] = {
      "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
      "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
      "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
      "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT",
      "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
  return s < sizeof names / sizeof names[0] ? names[s] : "FT_UNKNOWN_STATUS";
}

#define OX_DISPATCH(call)                  \
  Backend* b = ActiveBackend();            \
  if (!b) return FT_NOT_SUPPORTED;         \
  return b->call

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) { OX_DISPATCH(ListDevices(arg1, arg2, flags)); }
FT_STATUS FT_Open(int index, FT_HANDLE* handle) { OX_DISPATCH(Open(index, handle)); }
FT_STATUS FT_Close(FT_HANDLE h) { OX_DISPATCH(Close(h)); }
FT_STATUS FT_Read(FT_HANDLE h, void* buf, std::uint32_t n, std::uint32_t* got) { OX_DISPATCH(Read(h, buf, n, got)); }
FT_STATUS FT_Write(FT_HANDLE h, const void* buf, std::uint32_t n, std::uint32_t* written) {
  OX_DISPATCH(Write(h, buf, n, written));
}
FT_STATUS FT_Purge(FT_HANDLE h, std::uint32_t mask) { OX_DISPATCH(Purge(h, mask)); }
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) { OX_DISPATCH(GetQueueStatus(h, queued)); }
FT_STATUS FT_SetBaudRate(FT_HANDLE h, std::uint32_t baud) { OX_DISPATCH(SetBaudRate(h, baud)); }
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
  OX_DISPATCH(SetDataCharacteristics(h, bits, stop, parity));
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
  OX_DISPATCH(SetFlowControl(h, flow, xon, xoff));
}
FT_STATUS FT_SetTimeouts(FT_HANDLE h, std::uint32_t r, std::uint32_t w) { OX_DISPATCH(SetTimeouts(h, r, w)); }
FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) { OX_DISPATCH(SetLatencyTimer(h, ms)); }
FT_STATUS FT_SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* e) {
  OX_DISPATCH(SetEventNotification(h, mask, e));
}
FT_STATUS FT_SetUSBParameters(FT_HANDLE h, std::uint32_t in, std::uint32_t out) {
  OX_DISPATCH(SetUSBParameters(h, in, out));
}
FT_STATUS FT_SetDivisor(FT_HANDLE h, std::uint16_t d) { OX_DISPATCH(SetDivisor(h, d)); }
FT_STATUS FT_EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) { OX_DISPATCH(EE_Program(h, data)); }
FT_STATUS FT_CyclePort(FT_HANDLE h) { OX_DISPATCH(CyclePort(h)); }

#undef OX_DISPATCH

#define OX_FORWARD(call)                 \
  if (!b_) return FT_NOT_SUPPORTED;      \
  return b_->call

FT_STATUS Bridge::ListDevices(void* a, void* b, std::uint32_t f) const { OX_FORWARD(ListDevices(a, b, f)); }
FT_STATUS Bridge::Open(int index, FT_HANDLE* h) const { OX_FORWARD(Open(index, h)); }
FT_STATUS Bridge::Close(FT_HANDLE h) const { OX_FORWARD(Close(h)); }
FT_STATUS Bridge::Read(FT_HANDLE h, void* buf, std::uint32_t n, std::uint32_t* got) const {
  OX_FORWARD(Read(h, buf, n, got));
}
FT_STATUS Bridge::Write(FT_HANDLE h, const void* buf, std::uint32_t n, std::uint32_t* written) const {
  OX_FORWARD(Write(h, buf, n, written));
}
FT_STATUS Bridge::Purge(FT_HANDLE h, std::uint32_t mask) const { OX_FORWARD(Purge(h, mask)); }
FT_STATUS Bridge::GetQueueStatus(FT_HANDLE h, std::uint32_t* q) const { OX_FORWARD(GetQueueStatus(h, q)); }
FT_STATUS Bridge::SetBaudRate(FT_HANDLE h, std::uint32_t baud) const { OX_FORWARD(SetBaudRate(h, baud)); }
FT_STATUS Bridge::SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop,
                                         std::uint8_t parity) const {
  OX_FORWARD(SetDataCharacteristics(h, bits, stop, parity));
}
FT_STATUS Bridge::SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) const {
  OX_FORWARD(SetFlowControl(h, flow, xon, xoff));
}
FT_STATUS Bridge::SetTimeouts(FT_HANDLE h, std::uint32_t r, std::uint32_t w) const { OX_FORWARD(SetTimeouts(h, r, w)); }
FT_STATUS Bridge::SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) const { OX_FORWARD(SetLatencyTimer(h, ms)); }
FT_STATUS Bridge::SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* e) const {
  OX_FORWARD(SetEventNotification(h, mask, e));
}
FT_STATUS Bridge::SetUSBParameters(FT_HANDLE h, std::uint32_t in, std::uint32_t out) const {
  OX_FORWARD(SetUSBParameters(h, in, out));
}
FT_STATUS Bridge::SetDivisor(FT_HANDLE h, std::uint16_t d) const { OX_FORWARD(SetDivisor(h, d)); }
FT_STATUS Bridge::EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) const { OX_FORWARD(EE_Program(h, data)); }
FT_STATUS Bridge::CyclePort(FT_HANDLE h) const { OX_FORWARD(CyclePort(h)); }

#undef OX_FORWARD

}  // namespace ox::d2xx
