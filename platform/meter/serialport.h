// The meter's serial port through libserialport: the line settings the meter expects, one write
// per command line, and a reply read up to its line feed with a bound on the wait. A device that
// libserialport does not list as a serial port (a pseudo-terminal, such as the simulated meter's)
// is driven through the terminal interface with the same settings.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace ox {
class Clock;
}

namespace ox::meter {

// "COMn" (n >= 1) is /dev/ttyS(n-1); any other name is a device path taken as it is.
std::string SerialPortPath(std::string_view name);

class SerialPort {
 public:
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port for reading and writing with 9600 baud, 8 data bits, no parity, two stop
  // bits, DTR and RTS on and no flow control. nullptr with the reason in `error` when the port
  // cannot be opened; a line setting the device refuses (a pseudo-terminal has no modem lines)
  // is not an error.
  static std::unique_ptr<SerialPort> Open(std::string_view name, std::string* error = nullptr);

  // Writes all bytes; false when the port refused them.
  bool Write(std::string_view bytes);
  // Reads bytes until a line feed (kept) or `max` bytes, or until `bound_ms` have passed on
  // `clock` (and at least min(bound_ms, 1000) real ms: the meter does not run on our clock);
  // what arrived so far is returned either way. *timed_out tells which.
  std::string ReadLine(Clock& clock, double bound_ms, std::size_t max, bool* timed_out = nullptr);
  // Drops bytes that arrived unasked (a late reply to an earlier line).
  void DropInput();

 private:
  SerialPort(void* port, int fd) : port_(port), fd_(fd) {}
  void* port_;  // struct sp_port*, or nullptr for a terminal driven directly
  int fd_;      // that terminal, or -1
};

}  // namespace ox::meter
