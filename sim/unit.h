// The bias unit: what its controller runs by the flash it holds (nothing, the bootloader, or
// the application firmware with its measurement frames, the command set with working memory
// versus EEPROM, its framing habits, and readings computed through the hidden true model).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "sim/device.h"
#include "sim/flash.h"
#include "sim/model.h"

namespace ox::sim {

// Everything a scenario can say about a unit (defaults: a healthy unit as shipped).
struct UnitConfig {
  std::string version = kFirmwareVersion;
  double frame_period_ms = 20;
  std::uint8_t status = 0x80;
  std::uint8_t bberror = 0;
  UnitMemory eeprom = DefaultMemory();
  TrueModel truth = DefaultTrueModel();
  // The scenario gave `pressure_mbar` / `sensor_value`; otherwise they follow the unit's place
  // on the bus (UnitInputsByPosition).
  bool pressure_set = false, sensor_set = false;
  // Faults.
  bool silent = false;
  std::set<std::uint8_t> mute;
  int garbage_every = 0;
  double reply_delay_ms = 0;
  // The flash at the start (`firmware`); a unit's own flash is shipped when the scenario is
  // silent, a shared one is left as it is.
  FirmwareFill firmware = FirmwareFill::Keep;
  // `flip_host`: the first `count` host frames with this command code (0: every one) reach
  // the unit with `mask` xored into their payload byte at `offset`; the unit keeps them, as it
  // keeps any frame, since it never verifies a check byte.
  struct HostFlip {
    bool on = false;
    std::uint8_t code = 0;
    std::size_t offset = 0;
    int count = 1;
    std::uint8_t mask = 0x01;
  } flip_host;
  int bad_fills = 0;    // the bootloader's first N page fills arrive garbled
  int lost_probes = 0;  // the bootloader does not hear the first N probes
};

// Units on one bus read apart by default: the k-th unit (0 the first) sees 25 mbar more
// pressure and 1000 more at its sensor input than the one before, so its P, R and T differ
// while the first unit reads as a lone one does. Values a scenario gives stay as given.
void UnitInputsByPosition(UnitConfig& config, int position);

class Unit final : public Device {
 public:
  // Time the unit needs to write its EEPROM before it acknowledges a save, and to restart.
  static constexpr double kSaveMs = 100;
  static constexpr double kBootMs = 200;

  // `flash`: the chip's shared flash, or nullptr for a flash of its own.
  Unit(std::string serial, std::string description, UnitConfig config, std::shared_ptr<Flash> flash = nullptr);

  void Receive(double t_ms, const std::uint8_t* data, std::size_t n) override;
  void Advance(double now, Wire& wire) override;
  double NextDue() const override;
  void PowerOn(double now) override;
  Flash* FlashMemory() override { return flash_.get(); }

  UnitSnapshot Snapshot() const;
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

  // Reset of the controller (the restart command, a programmer releasing the reset line): the
  // bootloader listens first while kBootMs pass, then the application starts if there is one.
  void Restart(double now);
  void StartApplication(double now, double deaf_until);
  void EnterBootloader(double now);
  void FollowResetLine(double now);
  void TakeByte(double t, std::uint8_t b);
  void TakeApplicationByte(double t, std::uint8_t b);
  void AnswerRaw(double t, const std::vector<std::uint8_t>& bytes);
  void Execute(const Command& c);
  void Answer(double t, std::uint8_t code, const std::uint8_t* payload, std::size_t n);
  double NextCommandAt() const;
  double NextByteAt() const;
  double NextFrameAt() const;
  double NextReplyAt() const;
  protocol::TMeasData Measure();
  double Gauss();
  std::uint64_t NextRandom();

  UnitConfig config_;
  UnitSnapshot state_;
  std::shared_ptr<Flash> flash_;
  Bootloader boot_;
  FlashRuns runs_ = FlashRuns::Application;
  std::uint32_t resets_seen_ = 0;
  std::string version_;  // what the running application answers to 0x48
  // Bytes from the host, taken in time order with everything else the unit does.
  struct InByte {
    double at;
    std::uint8_t b;
  };
  std::deque<InByte> in_;
  // Set-points by channel (0, 1) and mode (0 voltage, 1 current), and the heater's.
  float set_[2][2] = {{0, 0}, {0, 0}};
  float heater_set_ = 0;

  // The unit's own receiver: ends a frame at L+2 whatever that byte is, keeps 256 body bytes.
  std::array<std::uint8_t, 256> rx_{};
  int flipped_ = 0;  // host frames changed by the flip_host fault so far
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
