// The C boundary of the handle API: a registry of the open handles (so a unit is opened once per
// process, a call can tell a live handle from a closed one, and a close waits for the calls
// inside it), this thread's last error, and no exception ever leaving the library.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "library/shared.h"
#include "library/unit_handle.h"
#include "protocol/keys.h"
#include "ordavex.h"

#ifdef _WIN32
#include <windows.h>
#endif

struct ox_unit {
  ox_unit(const ox::Context& ctx, const std::string& serial, ox::library::BridgeEntry bridge)
      : handle(ctx, serial), entry(std::move(bridge)) {}
  ox::library::UnitHandle handle;
  const ox::library::BridgeEntry entry;  // the bridge as listed at the open
  int calls = 0;  // calls inside now; guarded by the registry's lock
};

namespace {

using ox::library::UnitHandle;

static_assert(sizeof(ox_sample) == sizeof(ox::library::Sample));
static_assert(offsetof(ox_sample, m) == offsetof(ox::library::Sample, record));

// Plain bytes, no destructor: a thread_local with one would pin the DLL on Windows until the
// thread ends (MinGW's thread-exit hook takes a reference), so FreeLibrary could never unload.
constexpr std::size_t kErrorMax = 512;
thread_local char t_error[kErrorMax];

std::mutex g_lock;                       // the registry
std::set<ox_unit*> g_units;              // open handles
std::set<std::string> g_serials;         // their units, and units being opened
constexpr auto kCloseWait = std::chrono::seconds(5);  // past a command's longest step

void SetError(const std::string& why) {
  const std::size_t n = std::min(why.size(), kErrorMax - 1);
  std::memcpy(t_error, why.data(), n);
  t_error[n] = '\0';
}

// The handles' reference to the library's own DLL (HoldOwnModule), held while any handle is
// open, so FreeLibrary leaves it loaded until the last ox_close_unit.
std::atomic<bool> g_held{false};
void HoldForUnits(bool hold) { ox::library::HoldOwnModule(g_held, hold); }

// A call on a handle: counted so a close waits for it; empty when the handle is not open.
class Use {
 public:
  explicit Use(ox_unit* u) {
    ox::library::CallsInFlight().fetch_add(1, std::memory_order_seq_cst);
    std::lock_guard l(g_lock);
    if (u && g_units.count(u)) {
      u_ = u;
      ++u_->calls;
    }
  }
  ~Use() {
    if (u_) {
      std::lock_guard l(g_lock);
      --u_->calls;
    }
    ox::library::CallsInFlight().fetch_sub(1, std::memory_order_seq_cst);
  }
  UnitHandle* operator->() const { return &u_->handle; }
  explicit operator bool() const { return u_ != nullptr; }

 private:
  ox_unit* u_ = nullptr;
};

// Runs a command; on failure says why: no handle, the unit away or closed, or the command's own
// failure (`what`).
template <class F>
ox_bool Run(ox_unit* unit, const char* what, F&& f) {
  try {
    Use u(unit);
    if (!u) {
      SetError(unit ? "The handle is not an open unit." : "No unit handle was given.");
      return 0;
    }
    if (f(*u.operator->())) return 1;
    switch (u->State()) {
      case UnitHandle::kAway:
        SetError("Unit " + u->serial() + " is away (unplugged); the library is waiting for it to come back.");
        break;
      case UnitHandle::kClosed:
        SetError("Unit " + u->serial() + " was closed.");
        break;
      default:
        SetError("Unit " + u->serial() + ": " + what + ".");
    }
    return 0;
  } catch (...) {
    SetError("The library could not complete the call.");
    return 0;
  }
}

// The sentence for a handle that is not open now; empty while it is.
std::string NotOpen(UnitHandle& h) {
  switch (h.State()) {
    case UnitHandle::kAway: return "Unit " + h.serial() + " is away (unplugged); the library is waiting for it to come back.";
    case UnitHandle::kClosed: return "Unit " + h.serial() + " was closed.";
    default: return {};
  }
}

// As Run, for a command whose failure brings its own sentence.
template <class F>
ox_bool RunResult(ox_unit* unit, F&& f) {
  try {
    Use u(unit);
    if (!u) {
      SetError(unit ? "The handle is not an open unit." : "No unit handle was given.");
      return 0;
    }
    UnitHandle& h = *u.operator->();
    if (std::string away = NotOpen(h); !away.empty()) {
      SetError(away);
      return 0;
    }
    const ox::Result<> r = f(h);
    if (r) return 1;
    std::string why = "Unit " + h.serial() + ": " + r.reason();
    if (h.State() == UnitHandle::kAway) why += " The unit is away now (unplugged).";
    SetError(why);
    return 0;
  } catch (...) {
    SetError("The library could not complete the call.");
    return 0;
  }
}

// The key of that name, or the sentence why there is none.
ox::Result<const ox::protocol::KeyInfo*> Key(const char* name) {
  if (!name) return ox::Fail("No key name was given.");
  const ox::protocol::KeyInfo* key = ox::protocol::FindKey(name);
  if (!key) return ox::Fail("There is no key \"" + std::string(name) + "\" (ox_keys lists the names).");
  return key;
}

// Copies `text` out by the size rule of ox_list_units; returns the bytes it needs.
std::int32_t CopyOut(const std::string& text, char* json, std::int32_t size) {
  if (json && size > 0) json[0] = 0;
  const auto need = std::int32_t(text.size() + 1);
  if (json && size >= need) std::memcpy(json, text.c_str(), text.size() + 1);
  return need;
}

const std::uint8_t* In(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Out(void* p) { return static_cast<std::uint8_t*>(p); }

void Free(ox_unit* u) {
  u->handle.Close();
  // Calls inside stop at the close; wait for them to leave before freeing. One that does not
  // within the bound keeps the handle: it stays allocated rather than freed under it.
  const auto until = std::chrono::steady_clock::now() + kCloseWait;
  for (;;) {
    {
      std::lock_guard l(g_lock);
      if (u->calls == 0) {
        g_serials.erase(u->handle.serial());
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  delete u;
}

}  // namespace

namespace ox::library {
void CloseAllUnits() {
  std::set<ox_unit*> all;
  {
    std::lock_guard l(g_lock);
    all.swap(g_units);
  }
  for (ox_unit* u : all) Free(u);
}
}  // namespace ox::library

extern "C" {

OX_API int32_t OX_CALL ox_list_units(char* json, int32_t size) {
  ox::library::CallsInFlight().fetch_add(1);
  struct Leave {
    ~Leave() { ox::library::CallsInFlight().fetch_sub(1); }
  } leave;
  try {
    if (json && size > 0) json[0] = 0;
    const auto list = ox::library::ListBridges(ox::library::SharedContext().bridge);
    if (!list) {
      SetError("The bridges cannot be listed: " + list.reason() + ".");
      return -1;
    }
    const std::string text = ox::library::ListJson(*list);
    const auto need = std::int32_t(text.size() + 1);
    if (json && size >= need) std::memcpy(json, text.c_str(), text.size() + 1);
    return need;
  } catch (...) {
    SetError("The library could not complete the call.");
    return -1;
  }
}

OX_API ox_unit* OX_CALL ox_open_unit(const char* selector) {
  ox::library::CallsInFlight().fetch_add(1);
  struct Leave {
    ~Leave() { ox::library::CallsInFlight().fetch_sub(1); }
  } leave;
  std::string serial;
  try {
    const ox::Context& ctx = ox::library::SharedContext();
    const auto list = ox::library::ListBridges(ctx.bridge);
    if (!list) {
      SetError("The bridges cannot be listed: " + list.reason() + ".");
      return nullptr;
    }
    const auto index = ox::library::Resolve(*list, selector);
    if (!index) {
      SetError(index.reason());
      return nullptr;
    }
    serial = (*list)[std::size_t(*index)].serial;
    // A bridge without a serial number could not be found again after an unplug, nor told
    // apart from another one: it is reserved by its place instead.
    std::string key = serial;
    if (key.empty()) key.append("#").append(std::to_string(*index));
    {
      std::lock_guard l(g_lock);
      if (!g_serials.insert(key).second) {
        SetError("Unit " + key + " is already open in this process.");
        return nullptr;
      }
    }
    auto unit = std::make_unique<ox_unit>(ctx, key, (*list)[std::size_t(*index)]);
    if (!unit->handle.Open(*index)) {
      unit.reset();
      std::lock_guard l(g_lock);
      g_serials.erase(key);
      SetError("Unit " + key + " (bridge #" + std::to_string(*index) + ") could not be opened.");
      return nullptr;
    }
    std::lock_guard l(g_lock);
    HoldForUnits(true);
    g_units.insert(unit.get());
    return unit.release();
  } catch (...) {
    SetError("The library could not complete the call.");
    return nullptr;
  }
}

OX_API const char* OX_CALL ox_last_error(void) { return t_error; }

OX_API void OX_CALL ox_close_unit(ox_unit* unit) {
  try {
    {
      std::lock_guard l(g_lock);
      if (!unit || !g_units.erase(unit)) return;
    }
    Free(unit);
    std::lock_guard l(g_lock);
    if (g_units.empty()) HoldForUnits(false);
  } catch (...) {
  }
}

OX_API int32_t OX_CALL ox_read_samples(ox_unit* unit, ox_sample* out, int32_t max, int32_t timeout_ms) {
  std::int32_t n = 0;
  const ox_bool ok = Run(unit, "no samples", [&](UnitHandle& h) {
    if (!out || max <= 0) return true;  // nothing asked, nothing to explain
    n = h.Read(reinterpret_cast<ox::library::Sample*>(out), max, timeout_ms);
    return n > 0 || h.State() == UnitHandle::kOpen;
  });
  if (ok && n == 0 && out && max > 0) SetError("No sample arrived within the timeout.");
  return n;
}

OX_API uint64_t OX_CALL ox_lost_samples(ox_unit* unit) {
  std::uint64_t n = 0;
  Run(unit, "", [&](UnitHandle& h) {
    n = h.Lost();
    return true;
  });
  return n;
}

OX_API int32_t OX_CALL ox_unit_state(ox_unit* unit) {
  std::int32_t state = 0;
  Run(unit, "", [&](UnitHandle& h) {
    state = h.State();
    return true;
  });
  return state;
}

OX_API uint32_t OX_CALL ox_reconnects(ox_unit* unit) {
  std::uint32_t n = 0;
  Run(unit, "", [&](UnitHandle& h) {
    n = h.Reconnects();
    return true;
  });
  return n;
}

OX_API ox_bool OX_CALL ox_set_restore(ox_unit* unit, ox_bool restore) {
  return Run(unit, "", [&](UnitHandle& h) {
    h.SetRestore(restore != 0);
    return true;
  });
}

OX_API ox_bool OX_CALL ox_get_constants(ox_unit* unit, void* c96) {
  return Run(unit, "no constants arrived (or no buffer was given)",
             [&](UnitHandle& h) { return c96 && h.GetConstants(Out(c96)); });
}

OX_API ox_bool OX_CALL ox_put_constants(ox_unit* unit, const void* c96) {
  return Run(unit, "the constants could not be sent", [&](UnitHandle& h) { return c96 && h.PutConstants(In(c96)); });
}

OX_API ox_bool OX_CALL ox_save(ox_unit* unit) {
  return Run(unit, "the save was not acknowledged", [&](UnitHandle& h) { return h.Save(); });
}

OX_API ox_bool OX_CALL ox_put_config(ox_unit* unit, const void* cfg21) {
  return Run(unit, "the set values could not be sent", [&](UnitHandle& h) { return cfg21 && h.PutConfig(In(cfg21)); });
}

OX_API ox_bool OX_CALL ox_get_table(ox_unit* unit, void* adc, void* temp) {
  return Run(unit, "a table page did not arrive (or no buffer was given)",
             [&](UnitHandle& h) { return adc && temp && h.GetTable(Out(adc), Out(temp)); });
}

OX_API ox_bool OX_CALL ox_put_table(ox_unit* unit, const void* adc, const void* temp) {
  return Run(unit, "the table could not be sent",
             [&](UnitHandle& h) { return adc && temp && h.PutTable(In(adc), In(temp)); });
}

OX_API ox_bool OX_CALL ox_set_mode(ox_unit* unit, uint8_t channel, uint8_t mode) {
  return Run(unit, "the mode could not be sent", [&](UnitHandle& h) { return h.SetMode(channel, mode); });
}

OX_API ox_bool OX_CALL ox_set_short(ox_unit* unit, uint8_t channel, uint8_t shorted) {
  return Run(unit, "the short could not be sent", [&](UnitHandle& h) { return h.SetShort(channel, shorted); });
}

OX_API ox_bool OX_CALL ox_set_value(ox_unit* unit, uint8_t output, float value) {
  return Run(unit, "the value could not be sent", [&](UnitHandle& h) { return h.SetValue(output, value); });
}

OX_API int32_t OX_CALL ox_keys(char* json, int32_t size) {
  try {
    std::string text = "[";
    for (const ox::protocol::KeyInfo& k : ox::protocol::Keys()) {
      if (text.size() > 1) text += ',';
      text += "{\"name\":";
      ox::library::AppendJsonString(text, k.name);
      text += ",\"part\":";
      ox::library::AppendJsonString(text, ox::protocol::PartName(k.part));
      text += ",\"unit\":";
      ox::library::AppendJsonString(text, k.unit);
      text += ",\"description\":";
      ox::library::AppendJsonString(text, k.description);
      text += '}';
    }
    return CopyOut(text + "]", json, size);
  } catch (...) {
    SetError("The library could not complete the call.");
    return -1;
  }
}

OX_API int32_t OX_CALL ox_unit_info(ox_unit* unit, char* json, int32_t size) {
  std::string text;
  const ox_bool ok = Run(unit, "", [&](UnitHandle& h) {
    const std::optional<std::string> firmware = h.Firmware();
    const ox::library::BridgeEntry& e = unit->entry;
    text = "{\"serial\":";
    ox::library::AppendJsonString(text, h.serial());
    text += ",\"description\":";
    ox::library::AppendJsonString(text, e.description);
    text += ",\"path\":";
    ox::library::AppendJsonString(text, e.path);
    text += ",\"firmware\":";
    if (firmware) ox::library::AppendJsonString(text, *firmware);
    else text += "null";
    text += '}';
    return true;
  });
  if (!ok) {
    if (json && size > 0) json[0] = 0;
    return -1;
  }
  return CopyOut(text, json, size);
}

OX_API ox_bool OX_CALL ox_get_key(ox_unit* unit, const char* name, double* value) {
  return RunResult(unit, [&](UnitHandle& h) -> ox::Result<> {
    const auto key = Key(name);
    if (!key) return ox::Fail(key.reason());
    if (!value) return ox::Fail(std::string("No place for the value of ") + (*key)->name + " was given.");
    const ox::Result<double> r = h.GetKey(**key);
    if (!r) return ox::Fail(r.reason());
    *value = *r;
    return {};
  });
}

OX_API ox_bool OX_CALL ox_set_key(ox_unit* unit, const char* name, double value, double* held) {
  return RunResult(unit, [&](UnitHandle& h) -> ox::Result<> {
    const auto key = Key(name);
    if (!key) return ox::Fail(key.reason());
    const ox::Result<double> r = h.SetKey(**key, value, held);
    if (!r) return ox::Fail(r.reason());
    return {};
  });
}

OX_API ox_bool OX_CALL ox_set_table(ox_unit* unit, const void* adc, const void* temp, void* held_adc, void* held_temp) {
  return RunResult(unit, [&](UnitHandle& h) -> ox::Result<> {
    if (!adc || !temp) return ox::Fail("The table was not written: no ADC or temperature column was given.");
    return h.SetTable(In(adc), In(temp), static_cast<std::uint8_t*>(held_adc), static_cast<std::uint8_t*>(held_temp));
  });
}

}  // extern "C"
