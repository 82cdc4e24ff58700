// The program's layers over the real libftdi backend, against FT232R bridges emulated under
// umockdev and wired to the simulated bus: the library's measurement stream through its C API,
// the wizard's discovery (its Qt-free steps) and production's Test #1, which writes a blank
// bridge's EEPROM through libftdi and finds it again under its new identity. This process owns
// the testbed and is its client too, so it runs under umockdev's preload (CTest sets LD_PRELOAD).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ordavex.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/d2xx.h"
#include "platform/ftdi/ftdi_api.h"
#include "platform/ftdi/ftdi_backend.h"
#include "production/core/baseconfig.h"
#include "protocol/frame.h"
#include "protocol/link.h"
#include "protocol/port.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "tests/production/servers.h"
#include "tools/usb-bridge/emulated_bus.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

class UsbEndToEnd : public ::testing::Test {
 protected:
  void Start(const std::string& scenario_text, const std::string& trace = {}) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(scenario_text, &s, &error)) << error;
    origin_ = clock_.NowMs();
    bus_ = std::make_unique<sim::Bus>(clock_, s, trace);
    usb_ = usbemu::EmulatedBus::Start(*bus_, clock_, &error);
    ASSERT_TRUE(usb_) << error;
    ftdi_ = d2xx::ftdi::MakeFtdiBackend(&d2xx::ftdi::MakeLibFtdi, clock_);
  }
  // Ends the emulation; the bus writes out its trace.
  void Stop() {
    ftdi_.reset();
    usb_.reset();
    bus_.reset();
  }
  void TearDown() override { Stop(); }
  std::string Listed(const d2xx::Bridge& bridge, int index, std::uint32_t what) {
    char text[d2xx::kListTextSize] = {};
    bridge.ListDevices(d2xx::ListIndexArg(std::uint32_t(index)), text, d2xx::FT_LIST_BY_INDEX | what);
    return text;
  }

  RealClock clock_;
  double origin_ = 0;  // the bus's trace time 0 on clock_
  std::unique_ptr<sim::Bus> bus_;
  std::unique_ptr<usbemu::EmulatedBus> usb_;
  std::unique_ptr<d2xx::Backend> ftdi_;
};

struct TracedFrame {
  double at_ms;
  std::string record;
};

// The unit's measurement records as they crossed the emulated bridge, in order.
std::vector<TracedFrame> MeasurementsOnTheWire(const std::string& trace) {
  std::vector<TracedFrame> frames;
  std::ifstream in(trace);
  std::string line;
  protocol::FrameReceiver rx;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, serial, dir, hex;
    if (!(words >> time >> serial >> dir) || dir != "<") continue;
    while (words >> hex) {
      if (!rx.Feed(std::uint8_t(std::stoul(hex, nullptr, 16)))) continue;
      const protocol::Frame f = rx.Current();
      if (f.command != 0x4D || f.length < OX_MEAS_SIZE) continue;
      frames.push_back({std::stod(time), std::string(reinterpret_cast<const char*>(f.payload), OX_MEAS_SIZE)});
    }
  }
  return frames;
}

// The library, opened through the C API on the real backend, delivers every measurement the
// unit sent at line rate, in order: from the first after its open to the last that reached the
// host well before the final drain.
TEST_F(UsbEndToEnd, LibraryStreamDeliversEveryMeasurementOnTheWire) {
  const std::string trace = ::testing::TempDir() + "/usb_library_stream.trace";
  std::remove(trace.c_str());
  // Another bridge in front: the library passes it over for the unit.
  Start("[bus]\nline_timing = 1\n[device]\nkind = bridge\n[device]\nserial = FT7RT001\nframe_period_ms = 0\n",
        trace);
  setenv("ORDAVEX_BACKEND", "ftdi", 1);
  ASSERT_EQ(ox_Open(), 1);
  std::vector<std::string> records;
  std::vector<std::uint8_t> buf(std::size_t(OX_QUEUE_RECORDS) * OX_MEAS_SIZE);
  double last_drain = 0;
  for (const double end = clock_.NowMs() + 3000; clock_.NowMs() < end;) {
    std::this_thread::sleep_for(20ms);
    last_drain = clock_.NowMs() - origin_;
    const int n = ox_GetData(buf.data());
    ASSERT_GE(n, 0);
    for (int i = 0; i < n; ++i) {
      records.emplace_back(reinterpret_cast<char*>(buf.data()) + i * OX_MEAS_SIZE, OX_MEAS_SIZE);
    }
  }
  EXPECT_EQ(ox_Close(), 1);
  Stop();

  const auto frames = MeasurementsOnTheWire(trace);
  ASSERT_GT(records.size(), 1000u);  // about 570 a second at 250000 baud
  // Records repeat now and then (the readings are steady): the first delivered is where the
  // first few match in a row.
  const std::size_t run = std::min<std::size_t>(records.size(), 16);
  std::size_t first = 0;
  for (; first + run <= frames.size(); ++first) {
    std::size_t k = 0;
    while (k < run && frames[first + k].record == records[k]) ++k;
    if (k == run) break;
  }
  ASSERT_LE(first + run, frames.size()) << "the first records were never on the wire";
  EXPECT_LT(frames[first].at_ms - frames.front().at_ms, 1000) << "records missing after the open";
  std::size_t matched = 0;
  while (matched < records.size() && first + matched < frames.size() &&
         records[matched] == frames[first + matched].record) {
    ++matched;
  }
  EXPECT_EQ(matched, records.size()) << "a record lost or changed after " << matched;
  // Frames that reached the host well before the last drain (a loaded machine's lag allowed).
  std::size_t due = 0;
  for (const auto& f : frames) due += f.at_ms < last_drain - 300 ? 1 : 0;
  EXPECT_GE(first + records.size(), due) << (due - first - records.size()) << " records never delivered";
}

// The wizard's discovery: counts the bridges, finds the one unit behind another bridge, reads
// its identity, opens it with the window's profile and reads its firmware version.
TEST_F(UsbEndToEnd, WizardDiscoveryFindsOpensAndReadsTheUnit) {
  Start("[device]\nkind = bridge\nserial = FT0OTHER\n[device]\nserial = FT7RT002\n");
  const Context ctx{&clock_, d2xx::Bridge(ftdi_.get()), {}};
  protocol::UnitLink link(ctx);
  const auto count = link.GetFTDeviceCount();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
  const auto scan = protocol::FindUnit(ctx.bridge, protocol::kDiscoveryRule);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->units.size(), 1u);
  const int unit = scan->units.back();
  const auto description = link.QueryFTDescription(unit);
  ASSERT_TRUE(description);
  EXPECT_EQ(*description, production::kUnitDescription);
  const auto serial = link.GetFTDeviceSerialNo(unit);
  ASSERT_TRUE(serial);
  EXPECT_EQ(*serial, "FT7RT002");
  ASSERT_TRUE(link.OpenWindowProfile(unit));
  EXPECT_EQ(link.ReadVersion().value_or({}), "2.25");
  link.CloseUnitLink();
}

// Test #1 on a blank bridge: the next number is reserved, the EEPROM written and read back
// through libftdi, the port cycled, and the bridge comes back with the unit's identity; a
// second run finds it configured and registered.
TEST_F(UsbEndToEnd, ProductionTest1ProgramsABlankBridge) {
  production::testing::Servers servers;
  ASSERT_TRUE(servers.ok()) << servers.error();
  net::testing::WriteAll(servers.Register(), production::testing::kOldRegister);
  Start("[device]\nkind = bridge\nserial = A9XK3L0P\n");
  // Test #1's own waits (20 s for the drivers, the search) run ten times faster; the bridge, its
  // USB transfers and its 1.5 s away after the port cycle keep real time.
  const auto fast = MakeClock(10);
  const Context ctx{fast.get(), d2xx::Bridge(ftdi_.get()), {}};
  protocol::UnitLink link(ctx);
  std::vector<std::string> lines;
  const production::ProductionLog log([&](const std::string& l) { lines.push_back(l); });
  production::BaseConfig config(ctx, link, log, servers.Server());
  ASSERT_TRUE(config.TestFTDI()) << ::testing::PrintToString(lines);
  EXPECT_EQ(Listed(ctx.bridge, 0, d2xx::FT_OPEN_BY_DESCRIPTION), production::kUnitDescription);
  EXPECT_EQ(Listed(ctx.bridge, 0, d2xx::FT_OPEN_BY_SERIAL_NUMBER), "ZAZOR057");
  EXPECT_NE(net::testing::ReadAll(servers.Register()).find("\r\nZAZOR057 "), std::string::npos);

  // The EEPROM as libftdi reads it now holds the serial number's string descriptor.
  auto api = d2xx::ftdi::MakeLibFtdi();
  ASSERT_TRUE(api);
  ASSERT_EQ(api->UsbFindAll(), 1);
  ASSERT_GE(api->UsbOpenDev(0), 0);
  std::vector<std::uint8_t> image;
  ASSERT_GE(api->ReadEeprom(), 0);
  ASSERT_GE(api->GetEepromBuf(&image), 0);
  api.reset();
  std::string utf16 = {char(2 + 2 * 8), 3};
  for (char c : std::string("ZAZOR057")) utf16 += {c, 0};
  EXPECT_NE(std::string(image.begin(), image.end()).find(utf16), std::string::npos);

  lines.clear();
  EXPECT_TRUE(config.TestFTDI()) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace ox
