#include "biasunit.h"

#include <chrono>
#include <cstdio>

#include "unitkeys.h"

namespace ox::tango {

namespace {

constexpr int kBatch = 256;
// The reader's bound on one wait for samples, which is also how long a reopen or a stop waits
// for the reader to let go of the handle.
constexpr int kReadWaitMs = 50;
constexpr int kRangeRetryS = 5;
constexpr int kRangeReadWaitS = 3;
// How long the stream may go on showing a channel's old mode after a mode write (frames in
// flight and queued, a slow unit).
constexpr int kModeTakesMs = 1000;

// STATUS bits of the measurement record.
constexpr std::uint8_t kCurrentBit[2] = {0x04, 0x08};
constexpr std::uint8_t kShortBit[2] = {0x10, 0x20};

const char* const kOutputName[3] = {"Ch1Setpoint", "Ch2Setpoint", "HeaterSetpoint"};

double Measured(const TMeasData& m, int i) {
  const float v[kMeasuredCount] = {m.I1, m.U1, m.I2, m.U2, m.P, m.T, m.R, m.HEATER};
  return v[i];
}

timeval TimeOf(std::int64_t ns) {
  timeval t{};
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_usec = static_cast<suseconds_t>((ns % 1000000000) / 1000);
  return t;
}

int OutputOf(Field f) {
  switch (f) {
    case Field::kCh1Setpoint: case Field::kCh1Mode: case Field::kCh1Shorted: return 0;
    case Field::kCh2Setpoint: case Field::kCh2Mode: case Field::kCh2Shorted: return 1;
    default: return 2;
  }
}

// Releases this thread's hold on a Tango monitor for the life of the object and takes it back
// as often as it was held: the reader thread waits for the device monitor, so joining it from a
// thread that holds the monitor (Init, which runs delete_device inside the command) would wait
// for the monitor's time-out instead.
class MonitorReleased {
 public:
  explicit MonitorReleased(Tango::TangoMonitor& m) : m_(m) {
    omni_thread* self = omni_thread::self();
    if (self == nullptr || m_.get_locking_thread_id() != self->id()) return;
    while (m_.get_locking_ctr() > 0 && m_.get_locking_thread_id() == self->id()) {
      m_.rel_monitor();
      ++held_;
    }
  }
  ~MonitorReleased() {
    // Taken back whatever it costs: the request that held it releases it as often on its way
    // out. A wait ends at the monitor's time-out when another request holds it; the next try
    // follows, and every request's hold is itself bounded.
    for (long i = 0; i < held_; ++i) {
      for (;;) {
        try {
          m_.get_monitor();
          break;
        } catch (const Tango::DevFailed&) {
        }
      }
    }
  }
  MonitorReleased(const MonitorReleased&) = delete;
  MonitorReleased& operator=(const MonitorReleased&) = delete;

 private:
  Tango::TangoMonitor& m_;
  long held_ = 0;
};

}  // namespace

BiasUnit::BiasUnit(Tango::DeviceClass* cl, const std::string& name)
    : TANGO_BASE_CLASS(cl, name.c_str()) {
  init_device();
}

BiasUnit::~BiasUnit() { delete_device(); }

void BiasUnit::init_device() {
  selector_.clear();
  if (Tango::Util::_UseDb) {
    Tango::DbData data;
    data.push_back(Tango::DbDatum("Selector"));
    get_db_device()->get_property(data);
    if (!data[0].is_empty()) data[0] >> selector_;
  }
  for (int i = 0; i < kPushedCount; ++i) pushed_[i] = &dev_attr->get_attr_by_name(kFields[i].name);
  set_change_event("State", true, false);
  set_change_event("Status", true, false);
  Open();
  StartReader();
}

void BiasUnit::delete_device() {
  StopReader();
  Close();
  sent_ = Sent{};
  Tango::string_free(serial_text_);
  Tango::string_free(firmware_text_);
  Tango::string_free(status_pushed_);
  serial_text_ = firmware_text_ = status_pushed_ = nullptr;
}

void BiasUnit::Open() {
  latest_ = Latest{};
  range_ = {};
  range_mode_seen_ = {-1, -1};
  mode_written_ = {-1, -1};
  heater_range_asked_ = false;
  last_unit_state_ = 1;
  serial_.clear();
  firmware_.clear();
  open_error_.clear();
  ox_unit* unit = ox_open_unit(selector_.c_str());
  if (unit == nullptr) {
    open_error_ = ox_last_error();
    UpdateState(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(unit_mutex_);
    unit_ = unit;
    ++generation_;
  }
  RefreshInfo();
  UpdateState(ox_unit_state(unit));
}

void BiasUnit::Close() {
  std::lock_guard<std::mutex> lock(unit_mutex_);
  if (unit_ != nullptr) ox_close_unit(unit_);
  unit_ = nullptr;
}

void BiasUnit::StartReader() {
  stop_ = false;
  reader_ = std::thread([this] { ReaderLoop(); });
}

void BiasUnit::StopReader() {
  if (!reader_.joinable()) return;
  stop_ = true;
  MonitorReleased released(get_dev_monitor());
  reader_.join();
}

void BiasUnit::ReaderLoop() {
  std::vector<ox_sample> batch(kBatch);
  auto retry_at = std::chrono::steady_clock::time_point{};
  while (!stop_) {
    int n = 0, state = 0;
    std::uint64_t lost = 0;
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(unit_mutex_);
      generation = generation_;
      if (unit_ != nullptr) {
        n = ox_read_samples(unit_, batch.data(), kBatch, kReadWaitMs);
        state = ox_unit_state(unit_);
        lost = ox_lost_samples(unit_);
      }
    }
    // While away (or not open) reads return at once: wait here instead.
    if (n == 0 && state != 1) std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
    if (stop_) break;
    std::array<int, 3> refresh = {-1, -1, -1};  // the mode whose range to read, per output
    bool refresh_info = false;
    try {
      Tango::AutoTangoMonitor guard(this);
      if (stop_) break;
      // A batch of the handle a reopen closed meanwhile belongs to the old numbering.
      if (generation != generation_) continue;
      Publish(batch.data(), n, state, lost);
      // The channels' ranges follow the mode the stream reports (a write, a reconnect's
      // restore, the unit's power-on state); the heater's is read once per open.
      // A unit that did not tell them is asked again only after a pause: each try waits for
      // its reply, and events wait meanwhile.
      if (std::chrono::steady_clock::now() >= retry_at) {
        const auto now = std::chrono::steady_clock::now();
        for (int ch = 0; ch < 2 && latest_.any; ++ch) {
          const int seen = (latest_.status & kCurrentBit[ch]) ? 1 : 0;
          // Frames sent before a mode write took effect still show the old mode: the written
          // one holds until the stream shows it, or for a bound.
          if (mode_written_[ch] >= 0) {
            if (seen != mode_written_[ch] && now < mode_written_until_[ch]) continue;
            mode_written_[ch] = -1;
          }
          if (seen != range_mode_seen_[ch]) refresh[ch] = range_mode_seen_[ch] = seen;
        }
        if (state == 1 && !heater_range_asked_) {
          heater_range_asked_ = true;
          refresh[2] = 0;
        }
      }
      // Back from an unplug: the unit may have been given other firmware meanwhile.
      if (state == 1 && last_unit_state_ == 2) refresh_info = true;
      last_unit_state_ = state;
    } catch (const Tango::DevFailed& e) {
      // The monitor was held too long by a command, or a push failed: the samples of this
      // batch are lost to events (reads still see the latest); go on with the next.
      Tango::Except::print_exception(e);
    }
    // Both channels' limits are one record: once it went unanswered, the other channel waits
    // for the next try instead of asking again now.
    bool limits_unanswered = false;
    for (int out = 0; out < 3 && !stop_; ++out) {
      if (refresh[out] < 0) continue;
      if (!RefreshRange(out, refresh[out], !(limits_unanswered && out < 2))) {
        retry_at = std::chrono::steady_clock::now() + std::chrono::seconds(kRangeRetryS);
        if (out < 2) limits_unanswered = true;
      }
    }
    if (refresh_info && !stop_) {
      std::string serial, firmware;
      bool read = false;
      {
        std::lock_guard<std::mutex> lock(unit_mutex_);
        read = unit_ != nullptr && ReadUnitInfo(unit_, serial, firmware);
      }
      if (read) {
        try {
          Tango::AutoTangoMonitor guard(this);
          serial_ = serial;
          firmware_ = firmware;
        } catch (const Tango::DevFailed& e) {
          Tango::Except::print_exception(e);
        }
      }
    }
  }
}

void BiasUnit::Publish(const ox_sample* samples, int count, int unit_state, std::uint64_t lost) {
  for (int k = 0; k < count; ++k) {
    const ox_sample& s = samples[k];
    Latest& l = latest_;
    l.any = true;
    l.sample = s;
    for (int i = 0; i < kMeasuredCount; ++i) l.measured[i] = Measured(s.m, i);
    l.batp = s.m.BATP;
    l.batn = s.m.BATN;
    l.status = s.m.STATUS;
    l.seq = s.seq;
    l.lost = lost;
    l.time = TimeOf(s.host_time_ns);
    auto set = [&l](Tango::Attribute& a, int i) {
      switch (kFields[i].kind) {
        case Kind::kDouble: a.set_value_date_quality(&l.measured[i], l.time, Tango::ATTR_VALID); break;
        case Kind::kUShort:
          a.set_value_date_quality(kFields[i].field == Field::kBatP ? &l.batp : &l.batn, l.time, Tango::ATTR_VALID);
          break;
        case Kind::kUChar: a.set_value_date_quality(&l.status, l.time, Tango::ATTR_VALID); break;
        default:
          a.set_value_date_quality(kFields[i].field == Field::kSequence ? &l.seq : &l.lost, l.time, Tango::ATTR_VALID);
          break;
      }
    };
    for (int i = 0; i < kPushedCount; ++i) {
      Tango::Attribute& a = *pushed_[i];
      // Firing costs even without a listener; at line rate on many units that is most of
      // the server's time.
      if (a.change_event_subscribed()) {
        set(a, i);
        a.fire_change_event();
      }
      if (kFields[i].archive_abs_change != nullptr && a.archive_event_subscribed()) {
        set(a, i);  // firing an event takes the value off the attribute
        a.fire_archive_event();
      }
    }
  }
  UpdateState(unit_state);
}
void BiasUnit::UpdateState(int unit_state) {
  Tango::DevState state;
  std::string status;
  if (unit_ == nullptr) {
    state = Tango::FAULT;
    status = "The unit \"" + selector_ + "\" cannot be opened: " + open_error_;
  } else if (unit_state == 2) {
    state = Tango::DISABLE;
    status = "The unit " + (serial_.empty() ? selector_ : serial_) +
             " is away (unplugged); it is reopened when it is back, with its modes, shorts and set values.";
  } else if (latest_.any && latest_.sample.m.BBERROR != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "The unit reports BBERROR 0x%02X.", latest_.sample.m.BBERROR);
    state = Tango::ALARM;
    status = text;
  } else {
    state = Tango::ON;
    status = latest_.any ? "Streaming." : "Open; waiting for the first sample.";
  }
  if (state == get_state() && status == get_status()) return;
  set_state(state);
  set_status(status);
  state_pushed_ = state;
  Tango::string_free(status_pushed_);
  status_pushed_ = Tango::string_dup(status.c_str());
  try {
    push_change_event("State", &state_pushed_);
    push_change_event("Status", &status_pushed_);
  } catch (const Tango::DevFailed&) {
    // Nobody subscribed yet, or the event system is not up (during start): reads still tell.
  }
}

void BiasUnit::RefreshInfo() {
  std::string serial, firmware;
  if (ReadUnitInfo(unit_, serial, firmware)) {
    serial_ = serial;
    firmware_ = firmware;
  }
}

bool BiasUnit::RefreshRange(int output, int mode, bool ask) {
  // Reading the limits is a command: under the handle's lock (a reopen waits for it), outside
  // the device monitor (reads and writes of the device go on meanwhile).
  Range r;
  bool read = false;
  std::string reason;
  {
    std::lock_guard<std::mutex> miss(range_miss_mutex_);
    range_miss_[output].reading = ask;
  }
  if (ask) {
    std::lock_guard<std::mutex> lock(unit_mutex_);
    read = unit_ != nullptr && ReadRange(unit_, output, mode, r.min, r.max);
    if (!read) reason = unit_ != nullptr ? ox_last_error() : "the unit is not open";
  }
  if (ask) NoteRangeRead(output, read, reason);
  else {
    std::lock_guard<std::mutex> miss(range_miss_mutex_);
    range_miss_[output].reading = false;
  }
  range_read_.notify_all();
  if (!read) {
    // Asked again with the next batch; until then a write reads the range itself.
    try {
      Tango::AutoTangoMonitor guard(this);
      if (output == 2) heater_range_asked_ = false;
      else if (range_mode_seen_[output] == mode) range_mode_seen_[output] = -1;
    } catch (const Tango::DevFailed&) {
    }
    return false;
  }
  r.known = true;
  r.mode = mode;
  try {
    Tango::AutoTangoMonitor guard(this);
    // A mode written meanwhile has set its own range.
    if (output < 2 && range_mode_seen_[output] != mode) return true;
    range_[output] = r;
    ApplyRange(output);
  } catch (const Tango::DevFailed& e) {
    Tango::Except::print_exception(e);
  }
  return true;
}

void BiasUnit::NoteRangeRead(int output, bool read, const std::string& reason) {
  std::lock_guard<std::mutex> miss(range_miss_mutex_);
  RangeMiss& m = range_miss_[output];
  m.reading = false;
  m.at = read ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
  m.reason = reason;
}

bool BiasUnit::RangeJustMissed(int output, std::string& reason) {
  std::unique_lock<std::mutex> miss(range_miss_mutex_);
  // A read under way ends within one reply bound (and the wait it may owe before it).
  range_read_.wait_for(miss, std::chrono::seconds(kRangeReadWaitS), [&] { return !range_miss_[output].reading; });
  const RangeMiss& m = range_miss_[output];
  if (m.at == std::chrono::steady_clock::time_point{}) return false;
  if (std::chrono::steady_clock::now() - m.at >= std::chrono::seconds(kRangeRetryS)) return false;
  reason = m.reason;
  return true;
}

bool BiasUnit::ReadRangeNow(int output, int mode) {
  Range r;
  const bool read = ReadRange(unit_, output, mode, r.min, r.max);
  NoteRangeRead(output, read, read ? std::string() : std::string(ox_last_error()));
  if (!read) return false;
  r.known = true;
  r.mode = mode;
  range_[output] = r;
  if (output < 2) range_mode_seen_[output] = mode;
  try {
    ApplyRange(output);
  } catch (const Tango::DevFailed& e) {
    // What the caller wrote is on the unit; a write of a set value checks the range itself.
    Tango::Except::print_exception(e);
  }
  return true;
}

void BiasUnit::ApplyRange(int output) {
  const Range& r = range_[output];
  if (!r.known || !(r.min < r.max)) return;  // Tango takes no empty range; the write refuses
  Tango::WAttribute& att = dev_attr->get_w_attr_by_name(kOutputName[output]);
  // One bound at a time, in the order that keeps min below max on the way (Tango refuses
  // anything else); these store into a database only where there is one (set_properties would
  // reach for it without one, -nodb).
  double max_now = 0;
  const bool has_max = att.is_max_value();
  if (has_max) att.get_max_value(max_now);
  if (!has_max || r.min < max_now) {
    att.set_min_value(r.min);
    att.set_max_value(r.max);
  } else {
    att.set_max_value(r.max);
    att.set_min_value(r.min);
  }
  if (output < 2 && Tango::Util::_UseDb) {
    Tango::MultiAttrProp<Tango::DevDouble> props;
    att.get_properties(props);
    const char* unit = r.mode == 1 ? "uA" : "mV";
    if (props.unit != unit) {
      props.unit = unit;
      att.set_properties(props);
    }
  }
}

ox_unit* BiasUnit::UnitOrFail(const char* origin) {
  if (unit_ == nullptr) Fail("The unit \"" + selector_ + "\" is not open: " + open_error_, origin);
  return unit_;
}

void BiasUnit::Fail(const std::string& reason, const char* origin) {
  Tango::Except::throw_exception("ORDAVEX_UnitFailed", reason, origin);
}

void BiasUnit::ReadField(Tango::Attribute& att, Field field) {
  Latest& l = latest_;
  Tango::AttrQuality stream_quality = l.any ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
  const int i = static_cast<int>(field);
  switch (field) {
    case Field::kI1: case Field::kU1: case Field::kI2: case Field::kU2:
    case Field::kP: case Field::kT: case Field::kR: case Field::kHeater:
      att.set_value_date_quality(&l.measured[i], l.time, stream_quality);
      break;
    case Field::kBatP: att.set_value_date_quality(&latest_.batp, l.time, stream_quality); break;
    case Field::kBatN: att.set_value_date_quality(&latest_.batn, l.time, stream_quality); break;
    case Field::kStatus: att.set_value_date_quality(&latest_.status, l.time, stream_quality); break;
    case Field::kSequence: att.set_value_date_quality(&latest_.seq, l.time, stream_quality); break;
    case Field::kLostSamples: {
      // Counted by the library between samples too.
      if (unit_ != nullptr) latest_.lost = ox_lost_samples(unit_);
      att.set_value(&latest_.lost);
      break;
    }
    case Field::kFirmware: case Field::kSerial: {
      Tango::DevString& text = field == Field::kSerial ? serial_text_ : firmware_text_;
      const std::string& value = field == Field::kSerial ? serial_ : firmware_;
      Tango::string_free(text);
      text = Tango::string_dup(value.c_str());
      att.set_value(&text);
      if (value.empty()) att.set_quality(Tango::ATTR_INVALID);
      break;
    }
    case Field::kCh1Setpoint: case Field::kCh2Setpoint: case Field::kHeaterSetpoint: {
      const int out = OutputOf(field);
      att.set_value(&setpoint_[out]);
      // What was last sent; the unit's own set value cannot be read back.
      if (!sent_.value[out]) att.set_quality(Tango::ATTR_INVALID);
      break;
    }
    case Field::kCh1Mode: case Field::kCh2Mode:
      mode_read_ = (l.status & kCurrentBit[OutputOf(field)]) ? 1 : 0;
      att.set_value_date_quality(&mode_read_, l.time, stream_quality);
      break;
    case Field::kCh1Shorted: case Field::kCh2Shorted:
      short_read_ = (l.status & kShortBit[OutputOf(field)]) != 0;
      att.set_value_date_quality(&short_read_, l.time, stream_quality);
      break;
  }
}

void BiasUnit::WriteField(Tango::WAttribute& att, Field field) {
  const char* origin = InfoOf(field).name;
  ox_unit* unit = UnitOrFail(origin);
  const int out = OutputOf(field);
  switch (field) {
    case Field::kCh1Setpoint: case Field::kCh2Setpoint: case Field::kHeaterSetpoint: {
      Tango::DevDouble v = 0;
      att.get_write_value(v);
      // Tango checks the attribute's range before this; a range the unit gives empty (min not
      // below max) cannot be declared to Tango, so it is checked here, and a range the reader
      // has not read yet is read now: no set value goes out unchecked.
      if (!range_[out].known) {
        int mode = 0;
        if (out < 2) {
          if (!latest_.any) Fail(std::string(origin) + ": the unit has sent no sample yet, so the channel's mode and limits are not known.", origin);
          mode = (latest_.status & kCurrentBit[out]) ? 1 : 0;
        }
        std::string missed;
        if (RangeJustMissed(out, missed)) {
          Fail(std::string(origin) + ": the unit's limits could not be read: " + missed, origin);
        }
        if (!ReadRangeNow(out, mode)) {
          Fail(std::string(origin) + ": the unit's limits could not be read: " + ox_last_error(), origin);
        }
      }
      const Range& r = range_[out];
      if (!(v >= r.min && v <= r.max)) {
        Fail(std::string(origin) + ": " + std::to_string(v) + " is outside the unit's limits " +
                 std::to_string(r.min) + " .. " + std::to_string(r.max) + ".",
             origin);
      }
      if (!ox_set_value(unit, static_cast<std::uint8_t>(out), static_cast<float>(v))) {
        Fail(std::string(origin) + ": " + ox_last_error(), origin);
      }
      setpoint_[out] = v;
      sent_.value[out] = true;
      break;
    }
    case Field::kCh1Mode: case Field::kCh2Mode: {
      Tango::DevShort v = 0;
      att.get_write_value(v);
      if (v != 0 && v != 1) Fail(std::string(origin) + ": the mode is 0 (Voltage) or 1 (Current).", origin);
      if (!ox_set_mode(unit, static_cast<std::uint8_t>(out), static_cast<std::uint8_t>(v))) {
        Fail(std::string(origin) + ": " + ox_last_error(), origin);
      }
      sent_.mode[out] = v;
      mode_written_[out] = v;
      mode_written_until_[out] = std::chrono::steady_clock::now() + std::chrono::milliseconds(kModeTakesMs);
      // The setpoint's range follows at once, so a set value written next is checked against
      // the new mode's limits, not the old one's.
      // The mode is set; the write of a set value still checks the new range itself.
      ReadRangeNow(out, v);
      break;
    }
    case Field::kCh1Shorted: case Field::kCh2Shorted: {
      Tango::DevBoolean v = false;
      att.get_write_value(v);
      if (!ox_set_short(unit, static_cast<std::uint8_t>(out), v ? 1 : 0)) {
        Fail(std::string(origin) + ": " + ox_last_error(), origin);
      }
      sent_.shorted[out] = v ? 1 : 0;
      break;
    }
    default: break;
  }
}

void BiasUnit::SaveEeprom() {
  if (!ox_save(UnitOrFail("SaveEeprom"))) Fail(std::string("SaveEeprom: ") + ox_last_error(), "SaveEeprom");
}

double BiasUnit::GetConstant(const std::string& name) {
  double value = 0;
  std::string reason;
  if (!GetKey(UnitOrFail("GetConstant"), name, value, reason)) Fail("GetConstant: " + reason, "GetConstant");
  return value;
}

double BiasUnit::SetConstant(const std::string& name, double value) {
  double held = 0;
  std::string reason;
  if (!SetKey(UnitOrFail("SetConstant"), name, value, held, reason)) Fail("SetConstant: " + reason, "SetConstant");
  // A limit may have changed: read the ranges again for the modes the stream shows.
  range_mode_seen_ = {-1, -1};
  for (int ch = 0; ch < 2; ++ch) ReadRangeNow(ch, range_[ch].known ? range_[ch].mode : 0);
  ReadRangeNow(2, 0);
  return held;
}

void BiasUnit::Reconnect() {
  // The reader keeps running; it lets go of the handle between its reads.
  Close();
  Open();
  if (unit_ == nullptr) Fail("Reconnect: " + get_status(), "Reconnect");
  // What this device sent goes to the new handle as well, in the order the library's own
  // reconnect sends it, so an unplug after this puts it back too.
  for (int ch = 0; ch < 2; ++ch) {
    if (sent_.mode[ch] >= 0 && !ox_set_mode(unit_, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(sent_.mode[ch]))) {
      Fail(std::string("Reconnect: the mode of channel ") + std::to_string(ch + 1) + " was not sent again: " + ox_last_error(), "Reconnect");
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (sent_.shorted[ch] >= 0 && !ox_set_short(unit_, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(sent_.shorted[ch]))) {
      Fail(std::string("Reconnect: the short of channel ") + std::to_string(ch + 1) + " was not sent again: " + ox_last_error(), "Reconnect");
    }
  }
  for (int out = 0; out < 3; ++out) {
    if (sent_.value[out] && !ox_set_value(unit_, static_cast<std::uint8_t>(out), static_cast<float>(setpoint_[out]))) {
      Fail(std::string("Reconnect: ") + kOutputName[out] + " was not sent again: " + ox_last_error(), "Reconnect");
    }
  }
}

}  // namespace ox::tango
