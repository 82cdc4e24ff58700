/*
 * Appends the wire trace to a file, one flushed line per transfer.
 */
#include "sim/trace.h"

namespace ox::sim {

void WireTrace::Open(const std::string& path, double origin_ms) {
  Close();
  origin_ = origin_ms;
  // The origin is set even for an empty path; a file that fails to open leaves file_ null, so
  // Write does nothing.
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) std::fprintf(stderr, "ordavex sim: cannot open trace file %s\n", path.c_str());
}

void WireTrace::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void WireTrace::Write(double t, const std::string& serial, char dir, const std::uint8_t* data, std::size_t n) {
  if (!file_ || n == 0) return;
  std::string line;
  line.reserve(serial.size() + 3 * n + 24);
  char head[48];
  // At t 1250.5, origin 1000, serial A1, '>' and bytes 7E 05, the line is "250.500 A1 > 7E 05".
  std::snprintf(head, sizeof head, "%.3f ", t - origin_);
  line += head;
  line += serial;
  line += ' ';
  line += dir;
  static const char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    line += ' ';
    line += hex[data[i] >> 4];
    line += hex[data[i] & 15];
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace ox::sim
