// The update tests' fixture: a simulated bus of their own on a hand-stepped clock (every 300 ms
// read time-out is exact and instant), the program's unit link on it, the wire trace to see what
// went out, and an image with gaps whose last record ends in page 0x58.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/core/updater.h"
#include "platform/context.h"
#include "protocol/link.h"
#include "sim/bus.h"
#include "sim/sim.h"
#include "tests/firmware/hex_records.h"
#include "tests/support/manual_clock.h"

namespace ox::firmware::testing {

using Bytes = std::vector<std::uint8_t>;

// The boxes a window would show for what the unit link reported.
struct Boxes {
  std::vector<std::string> shown;
  void Report(const Result<>& r) {
    for (const auto& note : r.notes()) shown.push_back(note);
    if (!r) shown.push_back(r.reason());
  }
};

// What the window would show, and the file the user would pick ("" = cancel).
struct TextView final : UpdateView {
  std::string text;
  std::vector<int> progress;
  std::string file;
  Boxes boxes;
  void Report(const Result<>& r) override { boxes.Report(r); }
  void SetText(const std::string& t) override { text = t; }
  void Append(const std::string& t) override { text += t; }
  void SetProgress(int p) override { progress.push_back(p); }
  bool ChooseFile(std::string* path) override {
    *path = file;
    return !file.empty();
  }
};

// An application image: the reset vector, its version text, a partly covered page, gaps, and
// a last record that ends inside page 0x58. `flash` gets the bytes it must leave (0xFF elsewhere).
inline std::string ApplicationHex(const std::string& version, std::vector<std::uint8_t>* flash = nullptr) {
  std::vector<std::uint8_t> image(0x10000, 0xFF);
  std::vector<std::string> lines;
  auto put = [&](std::uint16_t address, std::size_t n, std::uint8_t seed) {
    for (std::size_t off = 0; off < n; off += 16) {
      std::vector<std::uint8_t> data;
      for (std::size_t k = 0; k < 16 && off + k < n; ++k) data.push_back(std::uint8_t(seed + 7 * (off + k)));
      if (address == 0 && off == 0) {
        data = {0x0C, 0x94, 0x46, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t k = 0; k < version.size() && 4 + k < 16; ++k) data[4 + k] = std::uint8_t(version[k]);
      }
      std::copy(data.begin(), data.end(), image.begin() + address + off);
      lines.push_back(Data(std::uint16_t(address + off), data));
    }
  };
  lines.push_back(Record(2, 0, {0, 0}));
  put(0x0000, 0x300, 0x11);
  put(0x1230, 0x18, 0x22);    // part of one page: the rest goes out as 0xFF
  put(0x4000, 0x400, 0x33);   // after a gap of whole pages
  put(0x5800, 0x0C, 0x44);    // ends at 0x580B: page 0x58
  lines.push_back(Record(3, 0, {0, 0, 0, 0}));
  lines.push_back(kEof);
  if (flash) *flash = image;
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

class UpdateFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    link.CloseUnitLink();
    std::remove(trace_.c_str());
  }
  // A scenario of unit keys (one per line) on a bus that traces every byte.
  void Load(const std::string& device_lines, const std::string& kind = "unit") {
    std::remove(trace_.c_str());
    std::string error;
    const std::string text = "[bus]\ntrace = " + trace_ + "\n[device]\nkind = " + kind + "\n" + device_lines;
    ASSERT_TRUE(sim::LoadScenarioText(bus, text, &error)) << error;
  }
  // Every write of the host, in order, as the wire trace saw it.
  std::vector<Bytes> HostWrites() {
    std::vector<Bytes> writes;
    std::ifstream in(trace_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string time, serial, dir;
      s >> time >> serial >> dir;
      if (dir != ">") continue;
      Bytes b;
      unsigned v;
      while (s >> std::hex >> v) b.push_back(std::uint8_t(v));
      writes.push_back(b);
    }
    return writes;
  }
  int CountWrites(const Bytes& exact) {
    int n = 0;
    for (const auto& w : HostWrites()) n += w == exact;
    return n;
  }
  sim::Flash Flash() {
    sim::Flash f;
    EXPECT_TRUE(sim::GetFlash(bus, 0, &f));
    return f;
  }
  sim::UnitSnapshot Unit() {
    sim::UnitSnapshot s;
    EXPECT_TRUE(sim::GetUnit(bus, 0, &s));
    return s;
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  const std::string trace_ = ::testing::TempDir() + "ox_update_trace_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  ox::test::ManualClock clock;
  sim::Bus bus{clock};
  Context ctx{&clock, d2xx::Bridge(&bus), {}};
  Boxes boxes;
  protocol::UnitLink link{ctx};
};

}  // namespace ox::firmware::testing
