#include "sim/unit.h"

#include <algorithm>
#include <cmath>

#include "protocol/commands.h"
#include "protocol/frame.h"

namespace ox::sim {

namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;

namespace {

double Code(double physical, const Channel& c, double max_code) {
  const double code = std::round((physical - c.offset) / c.gain);
  return std::clamp(code, 0.0, max_code);
}

// The temperature the unit shows: its table read at the sensor value, linear between rows,
// the end rows' temperatures beyond the ends. An unset (all equal) table reads its first row.
float TableTemperature(const p::TTempTable& t, double r) {
  for (int i = 0; i + 1 < p::kTableRows; ++i) {
    const double a = t.adc[i], b = t.adc[i + 1];
    if (a == b) continue;
    if ((r >= a && r <= b) || (r <= a && r >= b)) {
      return float(t.temp[i] + (r - a) / (b - a) * (t.temp[i + 1] - t.temp[i]));
    }
  }
  const bool rising = t.adc[p::kTableRows - 1] >= t.adc[0];
  const bool below = rising ? r < t.adc[0] : r > t.adc[0];
  return below ? t.temp[0] : t.temp[p::kTableRows - 1];
}

}  // namespace

Unit::Unit(std::string serial, std::string description, UnitConfig config, std::shared_ptr<Flash> flash)
    : Device(std::move(serial), std::move(description)),
      config_(std::move(config)),
      flash_(flash ? flash : std::make_shared<Flash>()),
      boot_(*flash_, config_.bad_fills, config_.lost_probes) {
  // A flash of its own is shipped unless the scenario says otherwise; a shared one is the
  // chip's, filled only when asked.
  FirmwareFill fill = config_.firmware;
  if (!flash && fill == FirmwareFill::Keep) fill = FirmwareFill::Shipped;
  FillFlash(*flash_, fill, config_.version);
  state_.eeprom = config_.eeprom;
  state_.working = config_.eeprom;
  state_.status = config_.status;
}

UnitSnapshot Unit::Snapshot() const {
  UnitSnapshot s = state_;
  s.runs = runs_;
  s.version = runs_ == FlashRuns::Application ? version_ : std::string();
  return s;
}

void Unit::PowerOn(double now) {
  resets_seen_ = flash_->resets;
  in_.clear();
  line_free_ = now;  // whatever it was sending when the power went is gone
  Restart(now);
  if (runs_ == FlashRuns::Application) {
    boot_until_ = now;  // a scenario starts with the unit already running
    next_frame_ = now;
  }
}

void Unit::Restart(double now) {
  inbox_.clear();
  outbox_.clear();
  busy_until_ = now;
  boot_.Reset();
  switch (flash_->held_in_reset ? FlashRuns::Nothing : flash_->AtReset()) {
    case FlashRuns::Nothing:
      runs_ = FlashRuns::Nothing;
      break;
    case FlashRuns::Bootloader:
      EnterBootloader(now);
      break;
    case FlashRuns::Application:
      StartApplication(now, now + kBootMs);
      break;
  }
}

void Unit::StartApplication(double now, double deaf_until) {
  if (!flash_->ApplicationPresent()) {
    // An erased reset vector runs through the empty flash into the bootloader again.
    EnterBootloader(now);
    return;
  }
  runs_ = FlashRuns::Application;
  const std::string carried = flash_->ApplicationVersion();
  version_ = carried.empty() ? config_.version : carried;
  state_.working = state_.eeprom;
  state_.status = config_.status;
  state_.config = {};
  std::fill(std::begin(state_.value), std::end(state_.value), 0.0f);
  set_[0][0] = set_[0][1] = set_[1][0] = set_[1][1] = heater_set_ = 0;
  rx_in_frame_ = rx_escape_ = false;
  rx_index_ = 0;
  boot_until_ = deaf_until;
  next_frame_ = std::max(deaf_until, line_free_);
}

void Unit::EnterBootloader(double now) {
  runs_ = FlashRuns::Bootloader;
  boot_.Reset();
  inbox_.clear();
  boot_until_ = now;
  busy_until_ = now;
}

void Unit::FollowResetLine(double now) {
  if (flash_->held_in_reset) {
    // Held in reset by a programmer: the controller does nothing at all.
    runs_ = FlashRuns::Nothing;
    inbox_.clear();
    outbox_.clear();
    in_.clear();
    return;
  }
  if (resets_seen_ != flash_->resets) {
    resets_seen_ = flash_->resets;
    Restart(now);
  }
}

void Unit::Receive(double t_ms, const std::uint8_t* data, std::size_t n) {
  // Taken in arrival order: a later write never overtakes an earlier one.
  if (!in_.empty()) t_ms = std::max(t_ms, in_.back().at);
  for (std::size_t i = 0; i < n; ++i) in_.push_back({t_ms, data[i]});
}

double Unit::NextByteAt() const { return in_.empty() ? kNever : in_.front().at; }

void Unit::TakeByte(double t, std::uint8_t b) {
  switch (runs_) {
    case FlashRuns::Nothing:
      return;
    case FlashRuns::Bootloader: {
      std::vector<std::uint8_t> reply;
      const bool leaves = boot_.Take(b, &reply);
      AnswerRaw(t, reply);
      if (leaves) StartApplication(t, t);
      return;
    }
    case FlashRuns::Application:
      if (t < boot_until_) {
        // Restarting: the bootloader listens first, and a probe keeps the unit in it.
        if (b == '1' && flash_->BootloaderPresent()) {
          EnterBootloader(t);
          TakeByte(t, b);
        }
        return;
      }
      TakeApplicationByte(t, b);
      return;
  }
}

void Unit::TakeApplicationByte(double t_ms, std::uint8_t b) {
  if (b == p::kFrameStart) {
    rx_in_frame_ = true;
    rx_escape_ = false;
    rx_index_ = 0;
    return;
  }
  if (!rx_in_frame_) return;
  // Position L+2 is the check byte: the frame ends there, unchecked, whatever the byte is
  // (0xDB included: the host sends its check byte raw, so it is no escape here).
  if (rx_index_ >= 2 && rx_index_ == std::size_t(rx_[1]) + 2) {
    rx_in_frame_ = false;
    const std::size_t stored = std::min<std::size_t>(rx_index_, rx_.size());
    Command c{t_ms, rx_[0], {rx_.begin() + 2, rx_.begin() + stored}};
    const auto& flip = config_.flip_host;
    if (flip.on && c.code == flip.code && flip.offset < c.payload.size() && (flip.count == 0 || flipped_ < flip.count)) {
      c.payload[flip.offset] ^= flip.mask;
      ++flipped_;
    }
    inbox_.push_back(std::move(c));
    return;
  }
  if (b == p::kFrameEscape) {
    rx_escape_ = true;
    return;
  }
  if (rx_escape_) {
    b = (b == p::kEscapedEscape) ? p::kFrameEscape : p::kFrameStart;
    rx_escape_ = false;
  }
  if (rx_index_ < rx_.size()) rx_[rx_index_] = b;
  ++rx_index_;
}

void Unit::AnswerRaw(double t, const std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) outbox_.push_back({t, bytes});
}

void Unit::Answer(double t, std::uint8_t code, const std::uint8_t* payload, std::size_t n) {
  if (config_.silent || config_.mute.count(code)) return;
  std::uint8_t wire[p::kMaxWireFrame];
  const std::size_t len = p::EncodeFrame(code, payload, std::uint8_t(n), wire);
  outbox_.push_back({t + config_.reply_delay_ms, {wire, wire + len}});
}

void Unit::Execute(const Command& c) {
  const double t = std::max(c.at, busy_until_);
  auto& w = state_.working;
  const auto& pl = c.payload;
  const std::uint8_t ack = cmd::kAck;
  // A command whose payload is shorter than its record changes nothing; it is still answered
  // the way the command is answered.
  switch (c.code) {
    case cmd::kReboot:
      ++state_.reboots;
      Restart(t);
      return;
    case cmd::kGetConst: {
      std::uint8_t b[p::TEEConstThread::kSize];
      p::EncodeConst(w.constants, b);
      Answer(t, cmd::kGetConst, b, sizeof b);
      return;
    }
    case cmd::kPutConst:
      if (pl.size() >= p::TEEConstThread::kSize) w.constants = p::DecodeConst(pl.data());
      Answer(t, ack, nullptr, 0);
      return;
    case cmd::kConfig:
      if (pl.size() >= p::TConfigData::kSize && (state_.status & p::status::APPLY_CONFIG)) {
        const auto r = p::DecodeConfig(pl.data());
        state_.config = r;
        set_[0][1] = r.I1;
        set_[0][0] = r.U1;
        set_[1][1] = r.I2;
        set_[1][0] = r.U2;
        heater_set_ = r.HEATER;
        state_.status = std::uint8_t((state_.status & 0x80) | (r.STATUS & 0x7F));
      }
      Answer(t, ack, nullptr, 0);
      return;
    case cmd::kVersion: {
      std::uint8_t b[p::kVersionTextLength] = {};
      std::copy_n(version_.begin(), std::min<std::size_t>(version_.size(), sizeof b), b);
      Answer(t, cmd::kVersion, b, sizeof b);
      return;
    }
    case cmd::kGetLimits: {
      std::uint8_t b[p::TLimitsData::kSize];
      p::EncodeLimits(w.limits, b);
      Answer(t, cmd::kGetLimits, b, sizeof b);
      return;
    }
    case cmd::kPutLimits:
      if (pl.size() >= p::TLimitsData::kSize) w.limits = p::DecodeLimits(pl.data());
      return;
    case cmd::kGetOptions:
      Answer(t, cmd::kGetOptions, &w.options, 1);
      return;
    case cmd::kPutOptions:
      if (!pl.empty()) w.options = pl[0];
      return;
    case cmd::kMode:
    case cmd::kShort:
      if (pl.size() >= 2) {
        const int ch = pl[0] & 1;
        std::uint8_t bit = c.code == cmd::kMode ? (ch ? p::status::CH2_CURRENT : p::status::CH1_CURRENT)
                                                : (ch ? p::status::CH2_SHORT : p::status::CH1_SHORT);
        state_.status = pl[1] ? std::uint8_t(state_.status | bit) : std::uint8_t(state_.status & ~bit);
      }
      return;
    case cmd::kValue:
      if (pl.size() >= 5) {
        const int out = pl[0] & 3;
        const float v = p::GetF32(pl.data() + 1);
        if (out == 2) {
          heater_set_ = v;
        } else if (out < 2) {
          const bool current = state_.status & (out ? p::status::CH2_CURRENT : p::status::CH1_CURRENT);
          set_[out][current ? 1 : 0] = v;
        }
        if (out < 3) state_.value[out] = v;
      }
      return;
    case cmd::kPutPage:
      // Pages beyond 5 would land outside the table; this firmware drops them.
      if (pl.size() >= 1 + p::kPageSize && pl[0] < p::kTablePages) {
        std::uint8_t all[p::kTableBytes];
        p::EncodeTable(w.table, all);
        std::copy_n(pl.begin() + 1, p::kPageSize, all + p::kPageSize * pl[0]);
        w.table = p::DecodeTable(all);
      }
      Answer(t, ack, nullptr, 0);
      return;
    case cmd::kGetPage: {
      std::uint8_t page[p::kPageSize];
      std::fill(std::begin(page), std::end(page), 0xFF);  // as blank EEPROM reads
      if (!pl.empty() && pl[0] < p::kTablePages) {
        std::uint8_t all[p::kTableBytes];
        p::EncodeTable(w.table, all);
        std::copy_n(all + p::kPageSize * pl[0], p::kPageSize, page);
      }
      if (!pl.empty()) Answer(t, cmd::kGetPage, page, sizeof page);
      return;
    }
    case cmd::kSave:
      ++state_.saves;
      state_.eeprom = state_.working;
      busy_until_ = t + kSaveMs;
      Answer(busy_until_, ack, nullptr, 0);
      return;
    default:
      Answer(t, ack, nullptr, 0);
      return;
  }
}

double Unit::NextCommandAt() const {
  return inbox_.empty() ? kNever : std::max(inbox_.front().at, busy_until_);
}

double Unit::NextReplyAt() const {
  return outbox_.empty() ? kNever : std::max({outbox_.front().ready, line_free_, boot_until_});
}

double Unit::NextFrameAt() const {
  if (config_.silent || runs_ != FlashRuns::Application) return kNever;
  return std::max({next_frame_, line_free_, busy_until_, boot_until_});
}

double Unit::NextDue() const {
  return std::min({NextByteAt(), NextCommandAt(), NextReplyAt(), NextFrameAt()});
}

void Unit::Advance(double now, Wire& wire) {
  FollowResetLine(now);
  // Nobody listens: skip the frames that would have been sent, keep the rhythm.
  const double period = config_.frame_period_ms;
  if (!wire.Listening()) {
    if (period > 0 && next_frame_ + period < now) {
      next_frame_ += std::floor((now - next_frame_) / period) * period;
    } else if (period <= 0 && line_free_ < now - 1) {
      line_free_ = now - 1;
    }
  }
  for (;;) {
    const double tb = NextByteAt(), tc = NextCommandAt(), tr = NextReplyAt(), tf = NextFrameAt();
    const double t = std::min({tb, tc, tr, tf});
    if (t > now) return;
    if (tc == t) {
      // A command goes before the bytes that came after it (the probe after a restart request).
      Command c = std::move(inbox_.front());
      inbox_.pop_front();
      Execute(c);
    } else if (tb == t) {
      const InByte in = in_.front();
      in_.pop_front();
      TakeByte(in.at, in.b);
    } else if (tr == t) {
      // A reply goes before a measurement frame that would start at the same moment.
      Reply r = std::move(outbox_.front());
      outbox_.pop_front();
      line_free_ = wire.Send(t, r.wire.data(), r.wire.size());
    } else {
      std::uint8_t body[p::TMeasData::kSize];
      p::EncodeMeas(Measure(), body);
      std::uint8_t frame[p::kMaxWireFrame];
      const std::size_t len = p::EncodeFrame(cmd::kMeasurement, body, sizeof body, frame);
      line_free_ = wire.Send(t, frame, len);
      if (config_.garbage_every > 0) {
        std::vector<std::uint8_t> junk(std::size_t(config_.garbage_every));
        for (auto& b : junk) {
          do b = std::uint8_t(NextRandom() >> 56);
          while (b == p::kFrameStart);
        }
        line_free_ = wire.Send(line_free_, junk.data(), junk.size());
      }
      // Stay on the period grid; after a long stall start afresh rather than send a burst.
      next_frame_ = (period > 0 && next_frame_ + period > t) ? next_frame_ + period : t + period;
    }
  }
}

std::uint64_t Unit::NextRandom() {
  // 64-bit LCG: fixed seed, so every run of a scenario sees the same noise.
  rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
  return rng_;
}

double Unit::Gauss() {
  auto uniform = [this] { return (double(NextRandom() >> 11) + 0.5) / double(1ull << 53); };
  const double u1 = uniform(), u2 = uniform();
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

Outputs Unit::PhysicalOutputs() const {
  Outputs o;
  const auto& c = state_.working.constants;
  const auto& tm = config_.truth;
  for (int ch = 0; ch < 2; ++ch) {
    const bool current = state_.status & (ch ? p::status::CH2_CURRENT : p::status::CH1_CURRENT);
    const bool shorted = state_.status & (ch ? p::status::CH2_SHORT : p::status::CH1_SHORT);
    const bool disabled = state_.working.options & (ch ? p::option::CH2DSBL : p::option::CH1DSBL);
    const double r = tm.load_ohm[ch] > 0 ? tm.load_ohm[ch] : 1e12;
    double u = 0, i = 0;
    if (current) {
      const double k = std::clamp(std::round(set_[ch][1] * double(c.DAC_I_slope[ch]) + c.DAC_I_int[ch]), 0.0, 65535.0);
      i = k * tm.dac_i[ch].gain + tm.dac_i[ch].offset;
      u = i * r;
      if (std::abs(u) > tm.compliance_v) {
        u = std::copysign(tm.compliance_v, u);
        i = u / r;
      }
      if (shorted) u = 0;
    } else {
      const double k = std::clamp(std::round(set_[ch][0] * double(c.DAC_U_slope[ch]) + c.DAC_U_int[ch]), 0.0, 65535.0);
      u = k * tm.dac_u[ch].gain + tm.dac_u[ch].offset;
      i = u / r;
      if (shorted) u = i = 0;
    }
    if (disabled) u = i = 0;
    o.u[ch] = u;
    o.i[ch] = i;
  }
  if (state_.working.options & p::option::HEATER) {
    const double k = std::clamp(std::round(heater_set_ * double(c.DAC_UH_slope) + c.DAC_UH_int), 0.0, 8191.0);
    o.heater_v = std::max(0.0, k * tm.dac_heater.gain + tm.dac_heater.offset);
  }
  return o;
}

p::TMeasData Unit::Measure() {
  const auto& c = state_.working.constants;
  const auto& tm = config_.truth;
  const Outputs o = PhysicalOutputs();
  auto read = [this](double physical, const Channel& ch) {
    return Code(physical + ch.noise * Gauss(), ch, 65535);
  };
  p::TMeasData m;
  const double ri[2] = {read(o.i[0] + tm.dac_i[0].noise * Gauss(), tm.adc_i[0]),
                        read(o.i[1] + tm.dac_i[1].noise * Gauss(), tm.adc_i[1])};
  const double ru[2] = {read(o.u[0] + tm.dac_u[0].noise * Gauss(), tm.adc_u[0]),
                        read(o.u[1] + tm.dac_u[1].noise * Gauss(), tm.adc_u[1])};
  m.I1 = float(ri[0] * c.I_slope[0] + c.I_int[0]);
  m.U1 = float(ru[0] * c.U_slope[0] + c.U_int[0]);
  m.I2 = float(ri[1] * c.I_slope[1] + c.I_int[1]);
  m.U2 = float(ru[1] * c.U_slope[1] + c.U_int[1]);
  m.P = float(read(tm.pressure_mbar, tm.adc_pressure) * c.P_slope + c.P_int);
  // The table maps the sensor's raw code to a temperature; R is that code scaled for display.
  const double sensor_code = read(tm.sensor_value, tm.adc_sensor);
  m.R = float(sensor_code * c.R_slope + c.R_int);
  m.T = TableTemperature(state_.working.table, sensor_code);
  m.HEATER = float(read(o.heater_v + tm.dac_heater.noise * Gauss(), tm.adc_heater) * c.UH_slope + c.UH_int);
  // Battery monitors: two healthy packs, a code or two of ripple.
  m.BATP = std::uint16_t(2870 + std::lround(Gauss()));
  m.BATN = std::uint16_t(2815 + std::lround(Gauss()));
  m.STATUS = state_.status;
  m.BBERROR = config_.bberror;
  return m;
}

}  // namespace ox::sim
