// The bias unit's application firmware: measurement frames, the command set with working memory
// versus EEPROM, its framing habits, and readings computed through the hidden true model.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/sim.h"

namespace ox::sim {

// Everything a scenario can say about a unit (defaults: a healthy unit as shipped).
struct UnitConfig {
  std::string version = kFirmwareVersion;
  double frame_period_ms = 20;
  std::uint8_t status = 0x80;
  std::uint8_t bberror = 0;
  UnitMemory eeprom = DefaultMemory();
  TrueModel truth = DefaultTrueModel();
  // Faults.
  bool silent = false;
  std::set<std::uint8_t> mute;
  int garbage_every = 0;
  double reply_delay_ms = 0;
};

class Unit final : public Device {
 public:
  // Time the unit needs to write its EEPROM before it acknowledges a save, and to restart.
  static constexpr double kSaveMs = 100;
  static constexpr double kBootMs = 200;

  Unit(std::string serial, std::string description, UnitConfig config);

  void Receive(double t_ms, const std::uint8_t* data, std::size_t n) override;
  void Advance(double now, Wire& wire) override;
  double NextDue() const override;
  void PowerOn(double now) override;

  UnitSnapshot Snapshot() const { return state_; }
  const TrueModel& Truth() const { return config_.truth; }
  void SetTruth(const TrueModel& t) { config_.truth = t; }
  Outputs PhysicalOutputs() const;

 private:
  struct Command {
    double at;
    std::uint8_t code;
    std::vector<std::uint8_t> payload;
  };
  struct Reply {
    double ready;
    std::vector<std::uint8_t> wire;
  };

  void Restart(double now);
  void Execute(const Command& c);
  void Answer(double t, std::uint8_t code, const std::uint8_t* payload, std::size_t n);
  double NextCommandAt() const;
  double NextFrameAt() const;
  double NextReplyAt() const;
  protocol::TMeasData Measure();
  double Gauss();
  std::uint64_t NextRandom();

  UnitConfig config_;
  UnitSnapshot state_;
  // Set-points by channel (0, 1) and mode (0 voltage, 1 current), and the heater's.
  float set_[2][2] = {{0, 0}, {0, 0}};
  float heater_set_ = 0;

  // The unit's own receiver: ends a frame at L+2 whatever that byte is, keeps 256 body bytes.
  std::array<std::uint8_t, 256> rx_{};
  std::size_t rx_index_ = 0;
  bool rx_in_frame_ = false, rx_escape_ = false;

  std::deque<Command> inbox_;
  std::deque<Reply> outbox_;
  double line_free_ = 0;    // the UART is sending until then
  double next_frame_ = 0;   // next measurement frame is due
  double busy_until_ = 0;   // writing the EEPROM: no frames, commands wait
  double boot_until_ = 0;   // restarting: deaf and silent
  std::uint64_t rng_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace ox::sim
