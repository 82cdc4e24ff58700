// The GPIB library of the meter, bound by name at program start: the per-platform name table
// (all or nothing, four lock functions optional), the entry points the meter code calls with
// the library's status variables, and the four-line error report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/meter/dynlib.h"

namespace ox::calibration {

// One name of the binding: an exported function or variable, and whether the library may lack it.
struct GpibName {
  std::string_view name;
  bool optional = false;
};
// NI-488.2 ("GPIB-32.DLL"): the full list in binding order; user_ibcnt is looked up twice
// (count and long count).
std::span<const GpibName> NiGpibNames();
// linux-gpib ("libgpib.so.0"): the same calls under that library's names (no "A" suffix, status
// variables ibsta/iberr/ibcnt/ibcntl); the lock and notify calls, which it may lack, are optional.
std::span<const GpibName> LinuxGpibNames();
// The table and default library name of this platform.
std::span<const GpibName> PlatformGpibNames();
inline constexpr const char* kDefaultGpibLibrary = "libgpib.so.0";

class GpibLibrary {
 public:
  // Result of Load: 0 bound, -1 library not found, -2 a required name missing (released again).
  int Load(const std::string& library, std::span<const GpibName> names = PlatformGpibNames());
  void Unload();
  bool Bound() const { return bound_; }
  const std::string& Name() const { return name_; }
  // Why Load failed, for the message when GPIB is chosen anyway.
  const std::string& LoadError() const { return error_; }

  int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) const;
  int ibclr(int ud) const;
  int ibwrt(int ud, const void* buffer, long count) const;
  int ibrd(int ud, void* buffer, long count) const;
  int ibonl(int ud, int online) const;
  // The status variables as the library left them after the last call.
  int Ibsta() const;
  int Iberr() const;
  long Ibcntl() const;

 private:
  meter::DynamicLibrary lib_;
  bool bound_ = false;
  std::string name_, error_;
  void* dev_ = nullptr;
  void* clr_ = nullptr;
  void* wrt_ = nullptr;
  void* rd_ = nullptr;
  void* onl_ = nullptr;
  const int* sta_ = nullptr;
  const int* err_ = nullptr;
  const void* cntl_ = nullptr;
  bool cntl_is_long_ = false;
};

inline constexpr int kGpibErr = 0x8000;

// The report shown when a GPIB call fails: four lines joined by LF CR, naming the context, the
// status word and its set bits, the error and the long count.
std::string GpibErrorText(std::string_view context, int ibsta, int iberr, long ibcntl);

}  // namespace ox::calibration
