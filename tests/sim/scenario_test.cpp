// Scenario keys, faults, plugging and the wire trace, observed through the facade.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixture.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/records.h"
#include "sim/scenario.h"

using namespace ox::d2xx;
namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;
using ox::sim::test::Bytes;
using ox::sim::test::SimTest;

namespace {

std::uint32_t Count(const Bridge& ft) {
  std::uint32_t n = 99;
  EXPECT_EQ(ft.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  return n;
}

std::string Text(const Bridge& ft, int index, std::uint32_t what) {
  char text[kListTextSize] = {};
  if (ft.ListDevices(ListIndexArg(std::uint32_t(index)), text, FT_LIST_BY_INDEX | what) != FT_OK) return "?";
  return text;
}

// Each bad text must be refused with an error that begins with the listed text, and after every
// refusal the bus still lists one device. The test's name takes this to mean a failed load changes
// nothing.
TEST_F(SimTest, BadScenarioIsRejectedWithItsLineAndChangesNothing) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[device]\nfoo = 1\n", "line 2: unknown device key 'foo'"},
      {"kind = unit\n", "line 1:"},
      {"[device]\n\n# comment\nstatus = 300\n", "line 4: bad value for 'status'"},
      {"[device]\nlimits = 1, 2\n", "line 2:"},
      {"[device]\nconstants = 1, x\n", "line 2:"},
      {"[device]\nversion = Ver.2.250\n", "line 2:"},
      {"[device]\nkind = bridge\nversion = Ver.1.00\n", "line 1: 'version' applies to kind = unit only"},
      {"[device]\nkind = scope\n", "line 2:"},
      {"[bus]\n[bus]\n", "line 2: second [bus] section"},
      {"[devices]\n", "line 1: unknown section"},
      {"[device]\nserial\n", "line 2: expected name = value"},
      {"[device]\ntable_adc = 1, 70000\n", "line 2:"},
      {"[device]\nflip_host = 0x63\n", "line 2: bad value for 'flip_host'"},
      {"[device]\nflip_host = 0x63, 256\n", "line 2: bad value for 'flip_host'"},
      {"[device]\nflip_host = 0x63, 1, 1, 0\n", "line 2: bad value for 'flip_host'"},
      {"[device]\nflip_host = 0x63, 1, 1, 1, 1\n", "line 2: bad value for 'flip_host'"},
      {"[device]\nreturn_after_ms = -1\n", "line 2: bad value for 'return_after_ms'"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ox::sim::LoadScenarioText(bus_, c.text, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    EXPECT_EQ(Count(ft()), 1u);
  }
  std::string error;
  // A missing file is refused too; only that some message is given is checked, not its wording.
  EXPECT_FALSE(ox::sim::LoadScenarioFile(bus_, "/nonexistent/scenario.ini", &error));
  EXPECT_FALSE(error.empty());
}

// A file that never ends, or one far too large, is refused with a reason instead of being read
// into memory without limit; a file at the cap is still read.
TEST(ScenarioFile, SizeIsCapped) {
  const std::string big = testing::TempDir() + "/ordavex-big-scenario.ini";
  // Writes exactly size bytes: the header, then (size - header length - 1) '#' characters, then a
  // newline. For example, 100 bytes is the 21-byte header, 78 '#' and one newline. size must
  // exceed the header's length plus one.
  auto write = [&](std::size_t size) {
    std::ofstream f(big, std::ios::binary | std::ios::trunc);
    std::string text = "[device]\nkind = unit\n";
    text += std::string(size - text.size() - 1, '#');
    f << text << '\n';
  };
  const struct {
    const char* name;
    std::string path;
    // /dev/zero never reaches end of file, so it is refused only if reading stops at the cap.
    std::size_t size;  // 0: the path as it is
    bool ok;
  } cases[] = {
      {"a device that never ends", "/dev/zero", 0, false},
      {"one byte over the cap", big, ox::sim::kMaxScenarioBytes + 1, false},
      {"at the cap", big, ox::sim::kMaxScenarioBytes, true},
  };
  for (const auto& c : cases) {
    // Only cases with a size rewrite the file, so the same temporary path goes from one byte over
    // the cap to exactly at it.
    if (c.size) write(c.size);
    ox::sim::Scenario s;
    std::string error;
    EXPECT_EQ(ox::sim::ReadScenarioFile(c.path, &s, &error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(s.devices.size(), 1u) << c.name;
    } else {
      // Both refusals, the endless device and the oversized file, must give a reason containing
      // "larger than".
      EXPECT_NE(error.find("larger than"), std::string::npos) << c.name << ": " << error;
    }
  }
  // The file at the cap is left by the last case and removed here.
  std::remove(big.c_str());
}

TEST_F(SimTest, ScenarioSetsDevicesAndInitialEeprom) {
  Load(R"(# two units and a blank bridge
[bus]
latency_ms = 2
[device]
serial = FTA1
version = Ver.3.01
options = 0x1F
status = 0x84
limits = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
constants = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24
table_adc = 10, 20, 30
table_temp = 300.5, 200
[device]
kind = bridge
[device]
description = "CB(BOOT_S250k_I$C0$42$00$82_O0) spare"
)");
  ASSERT_EQ(Count(ft()), 3u);
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_SERIAL_NUMBER), "FTA1");
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_DESCRIPTION), ox::sim::kUnitDescription);
  // A device without a serial key is named by its place: the second device lists FT5QX2AC and the
  // third FT5QX2AD.
  EXPECT_EQ(Text(ft(), 1, FT_OPEN_BY_SERIAL_NUMBER), "FT5QX2AC");
  EXPECT_EQ(Text(ft(), 1, FT_OPEN_BY_DESCRIPTION), "FT232R USB UART");
  EXPECT_EQ(Text(ft(), 2, FT_OPEN_BY_SERIAL_NUMBER), "FT5QX2AD");
  // The quotes around the scenario value are dropped; the text inside is listed as written.
  EXPECT_EQ(Text(ft(), 2, FT_OPEN_BY_DESCRIPTION), "CB(BOOT_S250k_I$C0$42$00$82_O0) spare");

  ASSERT_EQ(client_.Open(0), FT_OK);
  // 13 limits and 24 constants, each a 4-byte float holding i + 1, give 52 and 96 bytes, matching
  // the scenario's lists.
  Bytes limits(52), consts(96);
  for (int i = 0; i < 13; ++i) p::PutF32(&limits[4 * i], float(i + 1));
  for (int i = 0; i < 24; ++i) p::PutF32(&consts[4 * i], float(i + 1));
  EXPECT_EQ(client_.Ask(cmd::kVersion, {}, cmd::kVersion), Bytes({'V', 'e', 'r', '.', '3', '.', '0', '1'}));
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x1F});
  EXPECT_EQ(client_.Ask(cmd::kGetLimits, {}, cmd::kGetLimits), limits);
  EXPECT_EQ(client_.Ask(cmd::kGetConst, {}, cmd::kGetConst), consts);
  // Pages are 100 bytes. table_adc entries take two bytes each at offsets 0, 2 and 4, with only
  // the low byte set since each value is under 256. table_temp entries are 4-byte floats on page
  // 2; the rest stays zero.
  Bytes page0(100, 0), page2(100, 0);
  page0[0] = 10, page0[2] = 20, page0[4] = 30;
  p::PutF32(&page2[0], 300.5f);
  p::PutF32(&page2[4], 200.0f);
  EXPECT_EQ(client_.Ask(cmd::kGetPage, {0}, cmd::kGetPage), page0);
  EXPECT_EQ(client_.Ask(cmd::kGetPage, {2}, cmd::kGetPage), page2);
  const auto m = client_.WaitFor(cmd::kMeasurement);
  ASSERT_TRUE(m);
  // The status key reaches the unit's measurement records.
  EXPECT_EQ(p::DecodeMeas(m->payload.data()).STATUS, 0x84);
  client_.Close();

  // The bridge lists and opens but has nothing to say.
  ASSERT_EQ(client_.Open(1), FT_OK);
  // No frames arrive unasked, and a request goes unanswered within 100 ms.
  EXPECT_TRUE(client_.Collect(100).empty());
  EXPECT_FALSE(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions, 100));
}

// Frames come at the scenario's period, or back to back at the line time of the set format.
TEST_F(SimTest, FramePeriodAndLineTime) {
  const struct {
    const char* scenario;
    std::uint8_t stop_bits;
    double period_ms;  // 0: back to back, each byte 10 (8N1) or 11 (8N2) bits at 250000 baud
  } cases[] = {
      {"[device]\nframe_period_ms = 50\n", FT_STOP_BITS_1, 50},
      {"[device]\nframe_period_ms = 0\n", FT_STOP_BITS_1, 0},
      {"[device]\nframe_period_ms = 0\n", FT_STOP_BITS_2, 0},
  };
  for (const auto& c : cases) {
    Load(c.scenario);
    ASSERT_EQ(client_.Open(), FT_OK);
    ASSERT_EQ(ft().SetDataCharacteristics(client_.handle(), FT_BITS_8, c.stop_bits, FT_PARITY_NONE), FT_OK);
    // The first 20 ms of frames are thrown away, so only the next 400 ms are counted.
    client_.Collect(20);
    const auto frames = client_.Collect(400);
    ASSERT_FALSE(frames.empty());
    double wire_bytes = 0;
    // Each frame is re-encoded to learn how many bytes it took on the wire; their mean gives one
    // frame's line time.
    for (const auto& f : frames) wire_bytes += double(p::EncodeFrame(f.command, f.payload).size());
    const double bits = c.stop_bits == FT_STOP_BITS_2 ? 11 : 10;
    // At 250000 baud one bit lasts 1/250 ms. A 40-byte frame at 8N1 therefore takes 40 × 10 / 250
    // = 1.6 ms, and about 250 such frames fit in 400 ms.
    const double frame_ms = c.period_ms > 0 ? c.period_ms : wire_bytes / double(frames.size()) * bits / 250.0;
    // Time is exact, so no more than fit in 400 ms.
    EXPECT_LE(double(frames.size()), 400 / frame_ms + 1) << c.scenario;
    // Allows 5% fewer frames plus one. At a 50 ms period that is 0.95 × 8 - 1 = 6.6, so 7 to 9
    // frames pass.
    EXPECT_GE(double(frames.size()), 0.95 * 400 / frame_ms - 1) << c.scenario;
    client_.Close();
  }
}

TEST_F(SimTest, SilenceMuteAndSlowReplies) {
  Load("[device]\nsilent = 1\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  ASSERT_TRUE(client_.Send(cmd::kGetOptions));
  std::uint8_t buf[256];
  std::uint32_t got = 0;
  ASSERT_EQ(ft().SetTimeouts(client_.handle(), 200, 200), FT_OK);
  // A read that times out with nothing still returns FT_OK; silence shows only as got == 0.
  ASSERT_EQ(ft().Read(client_.handle(), buf, sizeof buf, &got), FT_OK);
  EXPECT_EQ(got, 0u);
  client_.Close();

  // The two requests asked with 500 ms, longer than the 300 ms reply delay, stay unanswered. The
  // unmuted options request asked with 150 ms times out but is answered later.
  Load("[device]\nmute = 0x48, 0x43\nreply_delay_ms = 300\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  EXPECT_FALSE(client_.Ask(cmd::kVersion, {}, cmd::kVersion, 500));
  EXPECT_FALSE(client_.Ask(cmd::kGetConst, {}, cmd::kGetConst, 500));
  EXPECT_FALSE(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions, 150));
  EXPECT_TRUE(client_.WaitFor(cmd::kGetOptions, 400));  // the late reply of the request above
}

TEST_F(SimTest, GarbageAndDroppedBytesSpoilSomeFramesOnly) {
  Load("[device]\ngarbage_every = 7\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  int meas = 0;
  // Only measurement frames with their full 38-byte payload are counted. The request afterwards
  // shows that replies still get through.
  for (const auto& f : client_.Collect(400)) meas += f.command == cmd::kMeasurement && f.payload.size() == 38;
  EXPECT_GE(meas, 15);
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x07});
  client_.Close();

  Load("[device]\ndrop_every = 200\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  meas = 0;
  for (const auto& f : client_.Collect(400)) meas += f.command == cmd::kMeasurement;
  // Every fifth frame loses a byte and with it its end (or its length is misread).
  EXPECT_GE(meas, 8);
  // At most 400 / 20 = 20 frames fit in the window; with at least a tenth spoiled, no more than 19
  // are counted.
  EXPECT_LE(meas, 400 / 20 * 0.9 + 1);
}

TEST_F(SimTest, UnpluggedDeviceLeavesTheBusAndOpenHandlesFail) {
  Load("[device]\nunplug_after_bytes = 1000\n[device]\nkind = bridge\n");
  ASSERT_EQ(client_.Open(0), FT_OK);
  const auto frames = client_.Collect(800);
  // 1000 bytes are 23 frames; what was still queued when it left is lost with it.
  EXPECT_LE(frames.size(), 24u);
  std::uint32_t q = 0;
  // Once the device has left, both the queue query and a write on its open handle fail with
  // FT_IO_ERROR.
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_IO_ERROR);
  std::uint32_t written = 0;
  EXPECT_EQ(ft().Write(client_.handle(), "x", 1, &written), FT_IO_ERROR);
  EXPECT_EQ(Count(ft()), 1u);
  // Only the bridge is left, and it moves up to index 0.
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_DESCRIPTION), "FT232R USB UART");
  // Closing the dead handle still succeeds.
  EXPECT_EQ(ft().Close(client_.handle()), FT_OK);

  // Plugged back it is the first device again and works.
  ASSERT_TRUE(ox::sim::Replug(bus_, 0));
  EXPECT_EQ(Count(ft()), 2u);
  ASSERT_EQ(client_.Open(0), FT_OK);
  EXPECT_TRUE(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions));
  ASSERT_TRUE(ox::sim::Unplug(bus_, 0));
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_IO_ERROR);
  // Unplugging an index that is not on the bus reports false.
  EXPECT_FALSE(ox::sim::Unplug(bus_, 5));
  ox::sim::UnitSnapshot s;
  EXPECT_FALSE(ox::sim::GetUnit(bus_, 1, &s));  // a bridge, not a unit
}

// A bridge's EEPROM strings take effect when the port cycles: it leaves and comes back.
TEST_F(SimTest, PortCycleReenumeratesWithProgrammedIdentity) {
  Load("[device]\nkind = bridge\n");
  ASSERT_EQ(client_.Open(0), FT_OK);
  FT_PROGRAM_DATA data;
  data.SerialNumber = "FTNEW001";
  data.Description = ox::sim::kUnitDescription;
  // Programming stores the new strings, but the listing keeps the old serial until the port
  // cycles.
  ASSERT_EQ(ft().EE_Program(client_.handle(), &data), FT_OK);
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_SERIAL_NUMBER), "FT5QX2AB");
  ASSERT_EQ(ft().CyclePort(client_.handle()), FT_OK);
  std::uint32_t q;
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_IO_ERROR);
  // Cycling kills the open handle and lists no device until it re-enumerates, which it has done
  // within 2000 ms.
  EXPECT_EQ(Count(ft()), 0u);
  clock_->SleepMs(2000);
  ASSERT_EQ(Count(ft()), 1u);
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_SERIAL_NUMBER), "FTNEW001");
  EXPECT_EQ(Text(ft(), 0, FT_OPEN_BY_DESCRIPTION), ox::sim::kUnitDescription);
}

// One line per transfer. The trace file a bus is given (ORDAVEX_SIM_TRACE) wins over a
// scenario's own `trace` key, which traces where there is none.
TEST_F(SimTest, TraceHasOneLinePerTransfer) {
  const std::string given = ::testing::TempDir() + "ordavex_sim_trace.txt";
  const std::string key = ::testing::TempDir() + "ordavex_sim_trace_key.txt";
  // Old files are removed first, so leftovers from an earlier run cannot satisfy the checks.
  std::remove(given.c_str());
  std::remove(key.c_str());
  const std::string scenario = "[bus]\ntrace = " + key + "\n[device]\n";
  // Uses its own context and client on the given bus, opens the first device and expects options
  // 0x07.
  const auto ask_options = [&](ox::sim::Bus& bus) {
    const ox::Context ctx{clock_.get(), Bridge(&bus), {}};
    ox::sim::test::Client client(ctx);
    ASSERT_EQ(client.Open(), FT_OK);
    ASSERT_EQ(client.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x07});
  };
  {
    // A trace path passed to the constructor takes over from the scenario's trace key, so the
    // key's file must never appear.
    ox::sim::Bus traced(*clock_, ox::sim::DefaultScenario(), given);
    ASSERT_TRUE(ox::sim::LoadScenarioText(traced, scenario));
    ask_options(traced);
  }  // the bus closes its trace
  EXPECT_FALSE(std::ifstream(key).good());

  std::ifstream in(given);
  std::string line;
  bool request = false, reply = false;
  int lines = 0;
  // Each line is a time with three decimals, the serial, a direction and one or more upper-case
  // hex bytes.
  const std::regex form(R"(\d+\.\d{3} FT5QX2AB [<>]( [0-9A-F]{2})+)");
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    // Both the options request and its reply carrying 0x07 must appear as exact byte lines.
    request |= line.ends_with(" FT5QX2AB > C0 50 00 50");
    reply |= line.ends_with(" FT5QX2AB < C0 50 01 07 56");
  }
  EXPECT_TRUE(request);
  EXPECT_TRUE(reply);
  EXPECT_GE(lines, 2);

  // The fixture's bus has no trace path of its own, so here the scenario's key decides where the
  // trace goes.
  Load(scenario);
  ask_options(bus_);
  // The trace is read only after it is closed here.
  ox::sim::LoadDefaultScenario(bus_);  // closes the trace
  std::ifstream by_key(key);
  EXPECT_TRUE(std::getline(by_key, line) && std::regex_match(line, form));
  std::remove(given.c_str());
  std::remove(key.c_str());
}

}  // namespace
