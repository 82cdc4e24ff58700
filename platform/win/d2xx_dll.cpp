#include "platform/win/d2xx_dll.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/event.h"

namespace ox::d2xx::win {
namespace {

// The driver's calls as its programmer's guide gives them: WINAPI (stdcall on 32-bit x86), the
// status an unsigned long, the handle a pointer; the guide's DWORD, ULONG, USHORT and UCHAR
// arguments are 32, 32, 16 and 8 bits on both Windows targets.
using DrvStatus = ULONG;
using DrvHandle = PVOID;

struct Api {
  DrvStatus(WINAPI* ListDevices)(PVOID arg1, PVOID arg2, DWORD flags);
  DrvStatus(WINAPI* Open)(int index, DrvHandle* handle);
  DrvStatus(WINAPI* Close)(DrvHandle handle);
  DrvStatus(WINAPI* Read)(DrvHandle handle, LPVOID buffer, DWORD n, LPDWORD got);
  DrvStatus(WINAPI* Write)(DrvHandle handle, LPVOID buffer, DWORD n, LPDWORD written);
  DrvStatus(WINAPI* Purge)(DrvHandle handle, ULONG mask);
  DrvStatus(WINAPI* GetQueueStatus)(DrvHandle handle, DWORD* queued);
  DrvStatus(WINAPI* SetBaudRate)(DrvHandle handle, ULONG baud);
  DrvStatus(WINAPI* SetDataCharacteristics)(DrvHandle handle, UCHAR bits, UCHAR stop_bits, UCHAR parity);
  DrvStatus(WINAPI* SetFlowControl)(DrvHandle handle, USHORT flow, UCHAR xon, UCHAR xoff);
  DrvStatus(WINAPI* SetTimeouts)(DrvHandle handle, ULONG read_ms, ULONG write_ms);
  DrvStatus(WINAPI* SetLatencyTimer)(DrvHandle handle, UCHAR ms);
  DrvStatus(WINAPI* SetEventNotification)(DrvHandle handle, DWORD mask, PVOID event);
  DrvStatus(WINAPI* SetUSBParameters)(DrvHandle handle, ULONG in_size, ULONG out_size);
  DrvStatus(WINAPI* SetDivisor)(DrvHandle handle, USHORT divisor);
  DrvStatus(WINAPI* CyclePort)(DrvHandle handle);
};

template <class F>
bool BindOne(HMODULE module, const char* name, F* slot) {
  const FARPROC p = ::GetProcAddress(module, name);
  static_assert(sizeof(F) == sizeof(FARPROC));
  std::memcpy(slot, &p, sizeof p);  // one function pointer type to another, without a cast warning
  return p != nullptr;
}

// Every call or none: a driver library missing one of them is treated as missing.
bool BindAll(HMODULE m, Api* a) {
  return BindOne(m, "FT_ListDevices", &a->ListDevices) && BindOne(m, "FT_Open", &a->Open) &&
         BindOne(m, "FT_Close", &a->Close) && BindOne(m, "FT_Read", &a->Read) &&
         BindOne(m, "FT_Write", &a->Write) && BindOne(m, "FT_Purge", &a->Purge) &&
         BindOne(m, "FT_GetQueueStatus", &a->GetQueueStatus) && BindOne(m, "FT_SetBaudRate", &a->SetBaudRate) &&
         BindOne(m, "FT_SetDataCharacteristics", &a->SetDataCharacteristics) &&
         BindOne(m, "FT_SetFlowControl", &a->SetFlowControl) && BindOne(m, "FT_SetTimeouts", &a->SetTimeouts) &&
         BindOne(m, "FT_SetLatencyTimer", &a->SetLatencyTimer) &&
         BindOne(m, "FT_SetEventNotification", &a->SetEventNotification) &&
         BindOne(m, "FT_SetUSBParameters", &a->SetUSBParameters) && BindOne(m, "FT_SetDivisor", &a->SetDivisor) &&
         BindOne(m, "FT_CyclePort", &a->CyclePort);
}

void Say(const char* text) { ::OutputDebugStringA(text); }

class D2xxBackend final : public Backend {
 public:
  explicit D2xxBackend(const wchar_t* library) : library_(library) {}

  // The driver library stays loaded: this runs while ordavex.dll is being unloaded, where
  // Windows warns against unloading other libraries.
  ~D2xxBackend() override {
    std::lock_guard lock(mutex_);
    for (DrvHandle h : open_) {
      api_.Close(h);
      ::timeEndPeriod(1);
    }
  }

  const char* Name() const override { return "ftdi"; }

  FT_STATUS CheckHandle(FT_HANDLE h) override {
    std::lock_guard lock(mutex_);
    return open_.count(h) ? FT_OK : FT_INVALID_HANDLE;
  }

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override {
    if (!Loaded()) {
      // No driver, no devices.
      if (flags & FT_LIST_NUMBER_ONLY) {
        *static_cast<std::uint32_t*>(arg1) = 0;
        return FT_OK;
      }
      return FT_DEVICE_NOT_FOUND;
    }
    return api_.ListDevices(arg1, arg2, flags);
  }

  FT_STATUS Open(int index, FT_HANDLE* handle) override {
    if (!Loaded()) return FT_DEVICE_NOT_FOUND;
    DrvHandle h = nullptr;
    const FT_STATUS s = api_.Open(index, &h);
    if (s != FT_OK) return s;
    std::lock_guard lock(mutex_);
    open_.insert(h);
    // The receive thread's 1 ms waits and the reply polls' 10 ms sleeps need a finer timer than
    // Windows' default 15.6 ms tick; held while a bridge is open.
    ::timeBeginPeriod(1);
    *handle = h;
    return FT_OK;
  }

  FT_STATUS Close(FT_HANDLE h) override {
    {
      std::lock_guard lock(mutex_);
      if (!open_.erase(h)) return FT_INVALID_HANDLE;
      ::timeEndPeriod(1);
    }
    return api_.Close(h);
  }

  FT_STATUS Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* got) override {
    return Known(h) ? FT_STATUS(api_.Read(h, buffer, n, reinterpret_cast<LPDWORD>(got))) : FT_INVALID_HANDLE;
  }
  FT_STATUS Write(FT_HANDLE h, const void* buffer, std::uint32_t n, std::uint32_t* written) override {
    return Known(h) ? FT_STATUS(api_.Write(h, const_cast<void*>(buffer), n, reinterpret_cast<LPDWORD>(written)))
                    : FT_INVALID_HANDLE;
  }
  FT_STATUS Purge(FT_HANDLE h, std::uint32_t mask) override {
    return Known(h) ? FT_STATUS(api_.Purge(h, mask)) : FT_INVALID_HANDLE;
  }
  FT_STATUS GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) override {
    return Known(h) ? FT_STATUS(api_.GetQueueStatus(h, reinterpret_cast<DWORD*>(queued))) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetBaudRate(FT_HANDLE h, std::uint32_t baud) override {
    return Known(h) ? FT_STATUS(api_.SetBaudRate(h, baud)) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
    return Known(h) ? FT_STATUS(api_.SetDataCharacteristics(h, bits, stop, parity)) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override {
    return Known(h) ? FT_STATUS(api_.SetFlowControl(h, flow, xon, xoff)) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetTimeouts(FT_HANDLE h, std::uint32_t read_ms, std::uint32_t write_ms) override {
    return Known(h) ? FT_STATUS(api_.SetTimeouts(h, read_ms, write_ms)) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) override {
    return Known(h) ? FT_STATUS(api_.SetLatencyTimer(h, ms)) : FT_INVALID_HANDLE;
  }
  // The driver signals the Win32 event itself; no thread of ours stands between.
  FT_STATUS SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* event) override {
    if (!Known(h)) return FT_INVALID_HANDLE;
    return api_.SetEventNotification(h, event ? mask : 0, event ? event->native_handle() : nullptr);
  }
  FT_STATUS SetUSBParameters(FT_HANDLE h, std::uint32_t in_size, std::uint32_t out_size) override {
    return Known(h) ? FT_STATUS(api_.SetUSBParameters(h, in_size, out_size)) : FT_INVALID_HANDLE;
  }
  FT_STATUS SetDivisor(FT_HANDLE h, std::uint16_t divisor) override {
    return Known(h) ? FT_STATUS(api_.SetDivisor(h, divisor)) : FT_INVALID_HANDLE;
  }
  // Programming a bridge's EEPROM is the production station's job, which runs the Linux program;
  // the driver's record for it is not declared here, so no half-known layout is ever written.
  FT_STATUS EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA*) override {
    return Known(h) ? FT_NOT_SUPPORTED : FT_INVALID_HANDLE;
  }
  FT_STATUS CyclePort(FT_HANDLE h) override {
    return Known(h) ? FT_STATUS(api_.CyclePort(h)) : FT_INVALID_HANDLE;
  }

 private:
  bool Known(FT_HANDLE h) { return CheckHandle(h) == FT_OK; }

  // Loads and binds the driver library unless done; true when it is there.
  bool Loaded() {
    std::lock_guard lock(mutex_);
    if (module_) return true;
    // Beside the program and in the system folders only: a stray ftd2xx.dll in the current
    // folder or on the PATH is never picked up.
    HMODULE m = ::LoadLibraryExW(library_, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!m) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "ordavex: FTDI's D2XX driver library %ls could not be loaded (error %lu); "
                    "is the FTDI driver installed?\n",
                    library_, static_cast<unsigned long>(::GetLastError()));
      Say(text);
      return false;
    }
    Api api{};
    if (!BindAll(m, &api)) {
      ::FreeLibrary(m);
      char text[200];
      std::snprintf(text, sizeof text, "ordavex: %ls lacks a D2XX call this library needs\n", library_);
      Say(text);
      return false;
    }
    api_ = api;
    module_ = m;
    return true;
  }

  const wchar_t* const library_;
  std::mutex mutex_;  // the module, the bound calls while binding, and the open handles
  HMODULE module_ = nullptr;
  Api api_{};
  std::set<DrvHandle> open_;
};

}  // namespace

std::unique_ptr<Backend> MakeD2xxBackend(const wchar_t* library) { return std::make_unique<D2xxBackend>(library); }

}  // namespace ox::d2xx::win
