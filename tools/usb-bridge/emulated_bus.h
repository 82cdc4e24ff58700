// FT232R bridges emulated at the usbdevfs level (umockdev), one for each device present on a
// simulated bus: the real libftdi and libusb of a process running under umockdev's preload find
// them as USB devices, and the bytes they carry go to and from the simulated devices. Test
// support and the engine of tools/usb-emulated.
//
// What a bridge does, as the chip would: descriptors and strings (vendor 0x0403, product 0x6001,
// bcdDevice 0x0600), the FTDI vendor requests (reset and purge, modem and flow control, baud
// divisor, line properties, latency timer, modem status), a 128-byte EEPROM, bulk OUT into the
// simulated device, bulk IN with the two modem-status bytes per 64-byte packet and the latency
// timer, USB reset as a re-enumeration with the identity the EEPROM now holds, and unplug (the
// device leaves the bus: pending transfers end, every further request answers ENODEV).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/d2xx.h"

namespace ox {
class Clock;
}

namespace ox::usbemu {

// Counts of what crossed the emulated bridges, for the bench.
struct Counters {
  std::uint64_t reaps = 0;        // reap requests answered with a finished transfer
  std::uint64_t empty_reaps = 0;  // reap requests that found nothing (a client polling in vain)
  std::uint64_t bytes_in = 0;     // payload bytes delivered to the host
  std::uint64_t bytes_out = 0;    // bytes the host wrote
};

class EmulatedBus {
 public:
  // A testbed (which sets UMOCKDEV_DIR in this process's environment) holding one bridge per
  // device present on `bus`, kept in step with it. `bus` and `clock` must outlive the result.
  // nullptr with *error set when the testbed cannot be made.
  static std::unique_ptr<EmulatedBus> Start(d2xx::Backend& bus, Clock& clock, std::string* error);
  virtual ~EmulatedBus() = default;

  // The testbed's folder (/tmp/umockdev.XXXXXX); removed when this object is destroyed.
  virtual std::string RootDir() const = 0;
  // Bridges on the emulated bus now.
  virtual int BridgeCount() = 0;
  virtual Counters Count() = 0;
};

// The longest folder name a testbed may have: its sockets' paths must fit a Unix socket address
// (108 bytes) with the device path appended.
inline constexpr std::size_t kMaxRootDirLength = 60;

}  // namespace ox::usbemu
