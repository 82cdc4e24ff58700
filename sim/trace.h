// The wire trace: one line per transfer with the time since the bus started, the device's serial
// number, the direction ('>' host to device, '<' device to host) and the bytes in hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ox::sim {

class WireTrace {
 public:
  WireTrace() = default;
  ~WireTrace() { Close(); }
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  // Appends to `path` from now on (an empty path traces nothing); times count from origin_ms.
  void Open(const std::string& path, double origin_ms);
  void Close();
  void Write(double t_ms, const std::string& serial, char dir, const std::uint8_t* data, std::size_t n);

 private:
  std::FILE* file_ = nullptr;
  double origin_ = 0;
};

}  // namespace ox::sim
