// The Tango device of one bias control unit (class BiasUnit): opens the unit its Selector names
// through the library's handle API, pushes every sample as events from a reader thread, and
// maps the unit's outputs, modes and shorts onto writable attributes.
#pragma once

#include <tango.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <ordavex.h>
#include "fields.h"

namespace ox::tango {

class BiasUnit : public TANGO_BASE_CLASS {
 public:
  BiasUnit(Tango::DeviceClass* cl, const std::string& name);
  ~BiasUnit() override;

  void init_device() override;
  void delete_device() override;

  // Attribute access (tango/fields.h names the fields); called with the device monitor held.
  void ReadField(Tango::Attribute& att, Field field);
  void WriteField(Tango::WAttribute& att, Field field);

  // Commands; a failure throws Tango::DevFailed with the library's reason.
  void SaveEeprom();
  double GetConstant(const std::string& name);
  double SetConstant(const std::string& name, double value);
  void Reconnect();

 private:
  // What the reader thread last took from the stream.
  struct Latest {
    bool any = false;  // a sample has come since the open
    ox_sample sample{};
    std::array<double, kMeasuredCount> measured{};
    Tango::DevUShort batp = 0, batn = 0;
    Tango::DevUChar status = 0;
    Tango::DevULong64 seq = 0, lost = 0;
    timeval time{};
  };
  // A setpoint's range for the mode it was read for.
  struct Range {
    bool known = false;
    int mode = -1;  // 0 voltage, 1 current; the heater has one
    double min = 0, max = 0;
  };

  void Open();
  void Close();
  void StartReader();
  void StopReader();
  void ReaderLoop();
  void Publish(const ox_sample* samples, int count, int unit_state, std::uint64_t lost);
  void UpdateState(int unit_state);
  void RefreshInfo();
  // false: the unit did not tell. Without `ask` nothing is sent: the round's read of the same
  // record for the other channel has just gone unanswered.
  bool RefreshRange(int output, int mode, bool ask = true);
  // Whether the reader's last read of the range failed within the retry pause; waits (bounded)
  // for a read under way first. `reason` gets the library's words.
  bool RangeJustMissed(int output, std::string& reason);
  // How a range read ended (its read is no longer under way).
  void NoteRangeRead(int output, bool read, const std::string& reason);
  // The same from a command or a write, with the device monitor held: read for `mode` now,
  // stored and declared to Tango. False when the unit did not tell (nothing changed). A failure
  // to declare it is printed, never thrown: the write that asked for it has already gone to the
  // unit, and a command must not report it failed.
  bool ReadRangeNow(int output, int mode);
  void ApplyRange(int output);
  [[noreturn]] void Fail(const std::string& reason, const char* origin);
  ox_unit* UnitOrFail(const char* origin);

  std::string selector_;
  std::string serial_, firmware_;
  Tango::DevString serial_text_ = nullptr, firmware_text_ = nullptr;
  std::string open_error_;

  std::mutex unit_mutex_;  // the reader's ox_read_samples against a close or reopen
  ox_unit* unit_ = nullptr;
  std::uint64_t generation_ = 0;  // counts opens; under unit_mutex_ (written also under the monitor)
  std::thread reader_;
  std::atomic<bool> stop_{false};

  Latest latest_;
  std::array<Tango::Attribute*, kPushedCount> pushed_{};
  // What was sent through this device since its init (-1: nothing), sent again on Reconnect.
  struct Sent {
    std::array<int, 2> mode{-1, -1};
    std::array<int, 2> shorted{-1, -1};
    std::array<bool, 3> value{};
  };
  Sent sent_;
  std::array<double, 3> setpoint_{};
  std::array<Range, 3> range_{};
  std::array<int, 2> range_mode_seen_{-1, -1};  // the stream's mode bits the ranges were read for
  std::array<int, 2> mode_written_{-1, -1};     // a mode written that the stream may not show yet
  std::array<std::chrono::steady_clock::time_point, 2> mode_written_until_{};
  bool heater_range_asked_ = false;
  // The reader's range reads, apart from the device monitor (a write holds the monitor while it
  // waits here): a write asks no unit that has just left a range unanswered, which would hold the
  // monitor for two reply bounds and time the client out.
  struct RangeMiss {
    bool reading = false;
    std::chrono::steady_clock::time_point at{};  // of the last failed read; epoch: none
    std::string reason;
  };
  std::mutex range_miss_mutex_;
  std::condition_variable range_read_;
  std::array<RangeMiss, 3> range_miss_{};
  int last_unit_state_ = 1;
  Tango::DevState state_pushed_ = Tango::UNKNOWN;
  Tango::DevString status_pushed_ = nullptr;
  Tango::DevShort mode_read_ = 0;
  Tango::DevBoolean short_read_ = false;
};

}  // namespace ox::tango
