// What a device on the virtual bus is: a USB identity behind an FTDI-style bridge, and a UART
// that receives the host's bytes and sends its own through a Wire the bus provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace ox::sim {

struct Flash;

inline constexpr double kNever = std::numeric_limits<double>::infinity();

// The device's side of its UART. Times are bus milliseconds (the clock of the bus, sim/bus.h).
class Wire {
 public:
  virtual ~Wire() = default;
  // Puts n bytes on the line starting at start_ms; returns the time the last byte has left.
  virtual double Send(double start_ms, const std::uint8_t* data, std::size_t n) = 0;
  // True while a host has the device open; a device may skip work whose output nobody reads.
  virtual bool Listening() const = 0;
};

class Device {
 public:
  Device(std::string serial, std::string description)
      : serial_(std::move(serial)), description_(std::move(description)) {}
  virtual ~Device() = default;

  const std::string& Serial() const { return serial_; }
  const std::string& Description() const { return description_; }
  void SetIdentity(std::string serial, std::string description) {
    serial_ = std::move(serial);
    description_ = std::move(description);
  }

  // The device's own UART speed; a host on another rate only produces and reads noise.
  virtual std::uint32_t Baud() const { return 250000; }
  // Bytes from the host; the last of them arrived at t_ms (they are handed over in time order).
  virtual void Receive(double t_ms, const std::uint8_t* data, std::size_t n) {
    (void)t_ms, (void)data, (void)n;
  }
  // Does everything that falls due up to now, sending through wire.
  virtual void Advance(double now, Wire& wire) { (void)now, (void)wire; }
  // The next time Advance has something to do (kNever when idle until the host speaks).
  virtual double NextDue() const { return kNever; }
  // The bus (re)started at now: the device powers up.
  virtual void PowerOn(double now) { (void)now; }
  // The program flash behind the device (its own or a shared one), or nullptr when it has none.
  virtual Flash* FlashMemory() { return nullptr; }
 private:
  std::string serial_, description_;
};

}  // namespace ox::sim
