/*
 * Formats log lines with a local time stamp and passes them on: Line reads the present time,
 * builds the text with LogLine and hands it to Plain, which drops the line when no sink is set.
 */
#include "production/core/prodlog.h"

#include <chrono>
#include <cstdio>

namespace ox::production {

// Fields are zero-padded, e.g. 9 h 5 min 3 s 7 ms gives " (09:05:03:007)"; snprintf keeps the text
// within the 32-byte buffer.
std::string LogLine(std::string_view message, const std::tm& local, int milliseconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " (%02d:%02d:%02d:%03d)", local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return std::string(message) + stamp;
}

void ProductionLog::Line(std::string_view message) const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  Plain(LogLine(message, local, ms));
}

void ProductionLog::Plain(std::string_view message) const {
  if (sink_) sink_(std::string(message));
}

}  // namespace ox::production
