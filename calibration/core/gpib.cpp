/*
 * Loads a GPIB shared library at run time and calls five of its functions, plus three of its
 * exported status variables, through raw pointers. Two name tables list the symbols in the same
 * order. Load resolves each symbol, fails on a missing required one, then takes the status
 * variables by position and the five calls by name. The call wrappers cast the stored pointers to
 * fixed signatures, and the status readers re-read the library's variables. GpibErrorText turns a
 * status word, an error code and a count into text.
 */
#include "calibration/core/gpib.h"

#include <cstdio>
#include <vector>

namespace ox::calibration {
namespace {

// Load takes the first, second and fourth entries by position; entries marked true may be missing.
// Entries two and three here are the same name, so the count is read as an int.
constexpr GpibName kNi[] = {
    {"user_ibsta"}, {"user_iberr"}, {"user_ibcnt"}, {"user_ibcnt"}, {"ibask"}, {"ibbnaA"},
    {"ibcac"}, {"ibclr"}, {"ibcmd"}, {"ibcmda"}, {"ibconfig"}, {"ibdev"}, {"ibdma"}, {"ibeos"},
    {"ibeot"}, {"ibfindA"}, {"ibgts"}, {"ibist"}, {"iblines"}, {"ibln"}, {"ibloc"},
    {"iblock", true}, {"iblockxA", true}, {"ibnotify"}, {"ibonl"}, {"ibpad"}, {"ibpct"},
    {"ibppc"}, {"ibrd"}, {"ibrda"}, {"ibrdfA"}, {"ibrpp"}, {"ibrsc"}, {"ibrsp"}, {"ibrsv"},
    {"ibsad"}, {"ibsic"}, {"ibsre"}, {"ibstop"}, {"ibtmo"}, {"ibtrg"}, {"ibunlock", true},
    {"ibunlockx", true}, {"ibwait"}, {"ibwrt"}, {"ibwrta"}, {"ibwrtfA"}, {"AllSpoll"},
    {"DevClear"}, {"DevClearList"}, {"EnableLocal"}, {"EnableRemote"}, {"FindLstn"},
    {"FindRQS"}, {"PassControl"}, {"PPoll"}, {"PPollConfig"}, {"PPollUnconfig"},
    {"RcvRespMsg"}, {"ReadStatusByte"}, {"Receive"}, {"ReceiveSetup"}, {"ResetSys"}, {"Send"},
    {"SendCmds"}, {"SendDataBytes"}, {"SendIFC"}, {"SendList"}, {"SendLLO"}, {"SendSetup"},
    {"SetRWLS"}, {"TestSRQ"}, {"TestSys"}, {"Trigger"}, {"TriggerList"}, {"WaitSRQ"},
    {"ThreadIbsta"}, {"ThreadIberr"}, {"ThreadIbcnt"}, {"ThreadIbcntl"},
};

// Here the fourth entry differs from the third, so Load reads the count as a long.
constexpr GpibName kLinux[] = {
    {"ibsta"}, {"iberr"}, {"ibcnt"}, {"ibcntl"}, {"ibask"}, {"ibbna"}, {"ibcac"}, {"ibclr"},
    {"ibcmd"}, {"ibcmda"}, {"ibconfig"}, {"ibdev"}, {"ibdma"}, {"ibeos"}, {"ibeot"},
    {"ibfind"}, {"ibgts"}, {"ibist"}, {"iblines"}, {"ibln"}, {"ibloc"}, {"iblock", true},
    {"iblockx", true}, {"ibnotify", true}, {"ibonl"}, {"ibpad"}, {"ibpct"}, {"ibppc"},
    {"ibrd"}, {"ibrda"}, {"ibrdf"}, {"ibrpp"}, {"ibrsc"}, {"ibrsp"}, {"ibrsv"}, {"ibsad"},
    {"ibsic"}, {"ibsre"}, {"ibstop"}, {"ibtmo"}, {"ibtrg"}, {"ibunlock", true},
    {"ibunlockx", true}, {"ibwait"}, {"ibwrt"}, {"ibwrta"}, {"ibwrtf"}, {"AllSpoll"},
    {"DevClear"}, {"DevClearList"}, {"EnableLocal"}, {"EnableRemote"}, {"FindLstn"},
    {"FindRQS"}, {"PassControl"}, {"PPoll"}, {"PPollConfig"}, {"PPollUnconfig"},
    {"RcvRespMsg"}, {"ReadStatusByte"}, {"Receive"}, {"ReceiveSetup"}, {"ResetSys"}, {"Send"},
    {"SendCmds"}, {"SendDataBytes"}, {"SendIFC"}, {"SendList"}, {"SendLLO"}, {"SendSetup"},
    {"SetRWLS"}, {"TestSRQ"}, {"TestSys"}, {"Trigger"}, {"TriggerList"}, {"WaitSRQ"},
    {"ThreadIbsta"}, {"ThreadIberr"}, {"ThreadIbcnt"}, {"ThreadIbcntl"},
};

using DevFn = int (*)(int, int, int, int, int, int);
using UdFn = int (*)(int);
using IoFn = int (*)(int, void*, long);
using WrtFn = int (*)(int, const void*, long);
using OnlFn = int (*)(int, int);

}  // namespace

std::span<const GpibName> NiGpibNames() { return kNi; }
std::span<const GpibName> LinuxGpibNames() { return kLinux; }
// The choice is made at compile time; the other two accessors let a caller pick a table
// explicitly.
std::span<const GpibName> PlatformGpibNames() {
#ifdef _WIN32
  return kNi;
#else
  return kLinux;
#endif
}

int GpibLibrary::Load(const std::string& library, std::span<const GpibName> names) {
  // Unloading first means any failure below leaves the object unbound rather than holding the
  // previous library's pointers.
  Unload();
  name_ = library;
  if (!lib_.Open(library, &error_)) return -1;
  std::vector<void*> found;
  for (const GpibName& n : names) {
    // The view is copied into a std::string because a string_view is not guaranteed to be
    // null-terminated.
    void* p = lib_.Symbol(std::string(n.name).c_str());
    // A missing optional symbol is stored as nullptr, so found stays index-aligned with names.
    if (!p && !n.optional) {
      error_ = library + " lacks " + std::string(n.name);
      lib_.Close();
      return -2;
    }
    found.push_back(p);
  }
  // Returns the pointer for the occurrence-th entry with this name; every call here uses the
  // first.
  auto at = [&](std::string_view name, int occurrence = 0) -> void* {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].name == name && occurrence-- == 0) return found[i];
    return nullptr;
  };
  // Both tables list the three status variables first, the long count fourth.
  sta_ = static_cast<const int*>(found[0]);
  err_ = static_cast<const int*>(found[1]);
  cntl_ = found[3];
  // The same name in both slots means the table has no separate long count, so the int variable is
  // read instead.
  cntl_is_long_ = names[3].name != names[2].name;
  dev_ = at("ibdev");
  clr_ = at("ibclr");
  wrt_ = at("ibwrt");
  rd_ = at("ibrd");
  onl_ = at("ibonl");
  // A span that marks one of these calls optional still fails here if the symbol is absent.
  bound_ = sta_ && err_ && cntl_ && dev_ && clr_ && wrt_ && rd_ && onl_;
  if (!bound_) {
    error_ = library + " lacks an entry point the meter needs";
    lib_.Close();
    return -2;
  }
  error_.clear();
  return 0;
}

void GpibLibrary::Unload() {
  lib_.Close();
  bound_ = false;
}

// The cast assumes the library exports this six-int signature; the value returned is the library's
// own.
int GpibLibrary::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) const {
  return reinterpret_cast<DevFn>(dev_)(board, pad, sad, tmo, eot, eos);
}
int GpibLibrary::ibclr(int ud) const { return reinterpret_cast<UdFn>(clr_)(ud); }
int GpibLibrary::ibwrt(int ud, const void* buffer, long count) const {
  return reinterpret_cast<WrtFn>(wrt_)(ud, buffer, count);
}
int GpibLibrary::ibrd(int ud, void* buffer, long count) const {
  return reinterpret_cast<IoFn>(rd_)(ud, buffer, count);
}
int GpibLibrary::ibonl(int ud, int online) const { return reinterpret_cast<OnlFn>(onl_)(ud, online); }
// The volatile read fetches the variable afresh each time, since the library rewrites it after
// every call.
int GpibLibrary::Ibsta() const { return sta_ ? *static_cast<const volatile int*>(sta_) : 0; }
int GpibLibrary::Iberr() const { return err_ ? *static_cast<const volatile int*>(err_) : 0; }
long GpibLibrary::Ibcntl() const {
  if (!cntl_) return 0;
  // An int count is widened to long so callers see one type for both tables.
  return cntl_is_long_ ? *static_cast<const volatile long*>(cntl_) : long(*static_cast<const volatile int*>(cntl_));
}

std::string GpibErrorText(std::string_view context, int ibsta, int iberr, long ibcntl) {
  static const struct {
    int bit;
    const char* name;
  } kBits[] = {{0x8000, "ERR"}, {0x4000, "TMO"}, {0x2000, "END"}, {0x1000, "SRQI"}, {0x0800, "RQS"},
               {0x0100, "CMPL"}, {0x0080, "LOK"}, {0x0040, "REM"}, {0x0020, "CIC"}, {0x0010, "ATN"},
               {0x0008, "TACS"}, {0x0004, "LACS"}, {0x0002, "DTAS"}, {0x0001, "DCAS"}};
  static const struct {
    int code;
    const char* name;
  } kErrors[] = {{0, "EDVR"},  {1, "ECIC"},  {2, "ENOL"},  {3, "EADR"},  {4, "EARG"},  {5, "ESAC"},
                 {6, "EABO"},  {7, "ENEB"},  {8, "EDMA"},  {10, "EOIP"}, {11, "ECAP"}, {12, "EFSO"},
                 {14, "EBUS"}, {15, "ESTB"}, {16, "ESRQ"}, {20, "ETAB"}};
  char hex[8];
  // Only the low 16 bits are shown; ibsta 0x8100 prints as "8100".
  std::snprintf(hex, sizeof hex, "%04X", unsigned(ibsta) & 0xFFFFu);
  std::string s(context);
  s += "  ibsta = $";
  s += hex;
  s += "  iberr = " + std::to_string(iberr);
  s += "\n\r";
  s += "ibsta ===> ";
  // Names are appended in table order, from the high bit down; 0x8100 adds "  ERR  CMPL".
  for (const auto& b : kBits)
    if (ibsta & b.bit) s += std::string("  ") + b.name;
  s += "\n\r";
  s += "iberr ===> ";
  for (const auto& e : kErrors)
    if (e.code == iberr) s += std::string("  ") + e.name;
  s += "\n\r";
  s += "ibcntl = " + std::to_string(ibcntl);
  return s;
}

}  // namespace ox::calibration
