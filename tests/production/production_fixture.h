// What the production tests share: a simulated bus on a hand-stepped clock (the 20 s and 60 s
// waits pass at once), a log that keeps its lines, a small bootloader image shaped like the
// unit's (data from 0xF800 to 0xFF0B), and the local web and FTP servers that hold the register.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "production/core/prodlog.h"
#include "platform/context.h"
#include "sim/bus.h"
#include "sim/sim.h"
#include "tests/firmware/hex_records.h"
#include "tests/support/server_process.h"
#include "tests/support/manual_clock.h"

namespace ox::production::testing {

// The HEX record helpers of the firmware tests.
using firmware::testing::Data;
using firmware::testing::kEof;

// Bytes 0xF800..0xFF0B of the test bootloader, and its HEX text in 16-byte records.
inline std::vector<std::uint8_t> BootloaderBytes() {
  std::vector<std::uint8_t> b(0xFF0C - 0xF800);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i * 7 + 3) ^ (i >> 8));
  return b;
}
inline std::string BootloaderHex() {
  const auto bytes = BootloaderBytes();
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    text += Data(std::uint16_t(0xF800 + at), {bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n)});
    text += "\r\n";
  }
  return text + kEof + "\r\n";
}

// A log line's message without its " (hh:mm:ss:zzz)"; a line without a stamp is marked.
inline std::string Message(const std::string& line) {
  static const std::regex stamped(R"((.*) \(\d\d:\d\d:\d\d:\d\d\d\)$)");
  std::smatch m;
  if (std::regex_match(line, m, stamped)) return m[1];
  return "[no time] " + line;
}

class ProductionTest : public ::testing::Test {
 protected:
  void Load(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioText(bus_, scenario, &error)) << error;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> m;
    for (const auto& l : lines_) m.push_back(Message(l));
    return m;
  }

  test::ManualClock clock_;
  sim::Bus bus_{clock_};
  Context ctx_{&clock_, d2xx::Bridge(&bus_), {}};
  std::vector<std::string> lines_;
  ProductionLog log_{[this](const std::string& l) { lines_.push_back(l); }};
};

}  // namespace ox::production::testing
