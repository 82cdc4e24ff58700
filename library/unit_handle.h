// One unit of the handle API: a Device of its own (bridge, receive thread, unit session) whose
// measurement frames become numbered, timestamped samples in a queue of its own, and a watcher
// thread that reopens the unit by its serial number when it comes back after an unplug. Plain
// C++ on the context it is given; handles.cpp puts the C boundary around it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/device.h"
#include "platform/context.h"
#include "platform/result.h"
#include "protocol/keys.h"

namespace ox::library {

// Frames back to back at 250 kBd come about 595 a second: this holds more than 60 s of them.
inline constexpr std::size_t kSampleQueue = 40000;
inline constexpr double kRescanMs = 100;  // how often an away unit's serial is looked for

// The handle API's sample, laid out as ox_sample (56 bytes).
struct Sample {
  std::uint64_t seq;
  std::int64_t host_time_ns;
  std::uint8_t record[kMeasSize];
  std::uint8_t pad[2];
};
static_assert(sizeof(Sample) == 56);

// One bridge of the bus as ox_list_units shows it.
struct BridgeEntry {
  int index = 0;
  std::string serial;
  std::string description;
  std::string path;  // the USB port path; empty: the backend does not tell
  bool unit = false;  // its description carries the unit's marker
};

// Every bridge on the bus, in list order; fails when the bridges cannot be counted.
Result<std::vector<BridgeEntry>> ListBridges(const d2xx::Bridge& bridge);
// The list as a JSON array of {"index","serial","description","path","unit"} objects.
std::string ListJson(const std::vector<BridgeEntry>& list);
// Appends `s` as a JSON string; bytes outside ASCII are taken as Latin-1, so the text is always
// valid UTF-8.
void AppendJsonString(std::string& out, const std::string& s);
// The list index a selector names: null or "" the only unit, a serial number, "#N" the list's
// index N, "usb:BUS-PORT[.PORT...]" a port path. The failure's reason is one sentence.
Result<int> Resolve(const std::vector<BridgeEntry>& list, const char* selector);

class UnitHandle {
 public:
  enum : int { kClosed = 0, kOpen = 1, kAway = 2 };

  // `serial` is how the unit is found again after an unplug; `capacity` samples are queued
  // (tests make it small to force an overflow).
  UnitHandle(const Context& context, std::string serial, std::size_t capacity = kSampleQueue);
  ~UnitHandle();
  UnitHandle(const UnitHandle&) = delete;
  UnitHandle& operator=(const UnitHandle&) = delete;

  // Opens the bridge at `index` and starts receiving and watching; once only.
  bool Open(int index);
  // Stops watching and receiving, wakes blocked reads; commands running stop at their next
  // send or poll. Idempotent.
  void Close();

  int State() const { return state_.load(std::memory_order_acquire); }
  const std::string& serial() const { return serial_; }
  std::uint64_t Lost() const;
  std::uint32_t Reconnects() const { return reconnects_.load(std::memory_order_acquire); }
  // Whether set values, modes and shorts are sent again after a reconnect (on by default).
  void SetRestore(bool on) { restore_.store(on, std::memory_order_release); }

  // Moves up to `max` samples out, waiting up to timeout_ms (real time) for the first one.
  // Returns at once with 0 while the unit is away and nothing is queued.
  std::int32_t Read(Sample* out, std::int32_t max, double timeout_ms);

  // The commands. False when closed, away (see State) or failed; one at a time per handle
  // (callers from several threads take turns).
  bool GetConstants(std::uint8_t* out);
  bool PutConstants(const std::uint8_t* in);
  bool Save();
  bool PutConfig(const std::uint8_t* in);
  bool GetTable(std::uint8_t* adc, std::uint8_t* temp);
  bool PutTable(const std::uint8_t* adc, const std::uint8_t* temp);
  bool SetMode(std::uint8_t channel, std::uint8_t mode);
  bool SetShort(std::uint8_t channel, std::uint8_t shorted);
  bool SetValue(std::uint8_t output, float value);

  // One key and the table, read back and verified (library/verified.h). Fail when closed or
  // away too (State says which).
  Result<double> GetKey(const protocol::KeyInfo& key);
  Result<double> SetKey(const protocol::KeyInfo& key, double value, double* held);
  Result<> SetTable(const std::uint8_t* adc, const std::uint8_t* temp, std::uint8_t* held_adc, std::uint8_t* held_temp);
  // The unit's firmware version ("2.25"), asked when first wanted (a bounded wait) and kept
  // until a reconnect; none when the unit did not answer (it is asked again next time) or is
  // away before it ever answered.
  std::optional<std::string> Firmware();

 private:
  // A command with a Result: runs `body` on the session in turn with the other commands.
  template <class T, class F>
  Result<T> SessionCommand(F&& body);
  template <class F>
  bool Command(F&& f);
  void OnRecord(const std::uint8_t* record);
  void OnLost();
  void Watch();
  // Looks for the serial on the bus and reopens it; true once open again.
  bool Reopen();

  const Context ctx_;
  const std::string serial_;
  Device device_;
  std::atomic<int> state_{kClosed};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> restore_{true};
  std::atomic<std::uint32_t> reconnects_{0};
  std::thread watcher_;
  std::mutex watch_lock_;
  std::condition_variable watch_cv_;  // wakes the watcher on a loss or a close

  std::mutex command_;  // one command (or a restore) at a time
  // What was last sent through this handle, put back after a reconnect. Guarded by command_.
  std::optional<std::uint8_t> mode_[2], short_[2];
  std::optional<float> value_[3];
  // The version the unit answered since the last (re)open; guarded by command_.
  std::optional<std::string> firmware_;

  mutable std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  std::vector<Sample> queue_;  // ring of capacity samples
  std::size_t head_ = 0, count_ = 0;
  std::uint64_t next_seq_ = 0, lost_count_ = 0;
  bool closed_ = false;
};

}  // namespace ox::library
