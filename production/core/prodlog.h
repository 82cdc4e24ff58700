// The production window's log: every line is the message, " (", the local time as
// "hh:mm:ss:zzz" and ")"; a few lines go out without the time. The lines go to a sink the window
// provides (its memo). No Qt.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace ox::production {

// "message (hh:mm:ss:zzz)" for a local broken-down time and its milliseconds.
std::string LogLine(std::string_view message, const std::tm& local, int milliseconds);

class ProductionLog {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit ProductionLog(Sink sink) : sink_(std::move(sink)) {}

  // The message with the present local time.
  void Line(std::string_view message) const;
  // The message as it is ("GetFTDeviceCount: Error").
  void Plain(std::string_view message) const;

 private:
  Sink sink_;
};

}  // namespace ox::production
