// Devices that come back after leaving the bus, and units that read apart on a shared bus.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "protocol/commands.h"
#include "protocol/records.h"

using namespace ox::d2xx;
namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;
using ox::sim::test::Bytes;
using ox::sim::test::Client;
using ox::sim::test::SimTest;

namespace {

std::uint32_t Count(const Bridge& ft) {
  std::uint32_t n = 99;
  EXPECT_EQ(ft.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  return n;
}

std::string Serial(const Bridge& ft, int index) {
  char text[kListTextSize] = {};
  if (ft.ListDevices(ListIndexArg(std::uint32_t(index)), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK)
    return "?";
  return text;
}

// The mean of the measurement records a client receives in ms.
p::TMeasData MeanReading(Client& c, double ms) {
  p::TMeasData sum;
  int n = 0;
  for (const auto& f : c.Collect(ms)) {
    if (f.command != cmd::kMeasurement || f.payload.size() != p::TMeasData::kSize) continue;
    const auto m = p::DecodeMeas(f.payload.data());
    sum.P += m.P, sum.R += m.R, sum.T += m.T;
    ++n;
  }
  EXPECT_GT(n, 0) << "no measurement frame";
  if (n) sum.P /= float(n), sum.R /= float(n), sum.T /= float(n);
  return sum;
}

}  // namespace

// The unit leaves after its bytes, is away for return_after_ms, and comes back as a unit that
// was unplugged and plugged in: listed again with its serial, working memory and outputs at
// power-on, the old handle dead, a new one working, and the unplug fault spent.
TEST_F(SimTest, UnpluggedUnitReturnsPowerCycledAndItsOldHandleStaysDead) {
  Load("[device]\nunplug_after_bytes = 2000\nreturn_after_ms = 500\n[device]\nkind = bridge\n");
  ASSERT_EQ(client_.Open(0), FT_OK);
  const FT_HANDLE old = client_.handle();
  ox::sim::Outputs at_power_on, o;
  ASSERT_TRUE(ox::sim::GetOutputs(bus_, 0, &at_power_on));
  // Working memory, mode, short and a value away from their power-on state.
  ASSERT_TRUE(client_.Send(cmd::kPutOptions, {0x01}));
  ASSERT_TRUE(client_.Send(cmd::kMode, {0, 1}));
  ASSERT_TRUE(client_.Send(cmd::kShort, {1, 1}));
  Bytes value(5, 0);
  p::PutF32(&value[1], 200.0f);  // channel 1
  ASSERT_TRUE(client_.Send(cmd::kValue, value));
  ASSERT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x01});
  auto s = Unit();
  ASSERT_NE(s.status, 0x80);
  ASSERT_EQ(s.value[0], 200.0f);
  ASSERT_TRUE(ox::sim::GetOutputs(bus_, 0, &o));
  ASSERT_GT(std::abs(o.i[0] - at_power_on.i[0]), 1e-4);

  client_.Collect(3000);  // ends when the unit leaves (the read fails)
  std::uint32_t q = 0;
  EXPECT_EQ(ft().GetQueueStatus(old, &q), FT_IO_ERROR);
  EXPECT_EQ(Count(ft()), 1u);
  clock_->SleepMs(450);
  EXPECT_EQ(Count(ft()), 1u) << "back too early";
  clock_->SleepMs(100);
  ASSERT_EQ(Count(ft()), 2u);
  EXPECT_EQ(Serial(ft(), 0), "FT5QX2AB");

  s = Unit();
  EXPECT_EQ(s.working.options, 0x07);
  EXPECT_EQ(s.eeprom.options, 0x07);
  EXPECT_EQ(s.status, 0x80);
  EXPECT_EQ(s.value[0], 0.0f);
  ASSERT_TRUE(ox::sim::GetOutputs(bus_, 0, &o));
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(o.u[ch], at_power_on.u[ch]);
    EXPECT_EQ(o.i[ch], at_power_on.i[ch]);
  }

  // The handle from before stays dead; only closing it works.
  std::uint8_t buf[16];
  std::uint32_t n = 0;
  EXPECT_EQ(ft().Read(old, buf, sizeof buf, &n), FT_IO_ERROR);
  EXPECT_EQ(ft().Write(old, "x", 1, &n), FT_IO_ERROR);
  client_.Close();
  EXPECT_EQ(ft().Close(old), FT_INVALID_HANDLE);

  // A new handle works, and the unit stays well past the byte count that unplugged it.
  ASSERT_EQ(client_.Open(0), FT_OK);
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x07});
  int meas = 0;
  for (const auto& f : client_.Collect(2000)) meas += f.command == cmd::kMeasurement;
  EXPECT_GE(meas, 90);  // about 4000 bytes
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_OK);

  // Unplugged by a test, it returns the same way.
  ASSERT_TRUE(ox::sim::Unplug(bus_, 0));
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_IO_ERROR);
  EXPECT_EQ(Count(ft()), 1u);
  clock_->SleepMs(501);
  EXPECT_EQ(Count(ft()), 2u);
  client_.Close();
  ASSERT_EQ(client_.Open(0), FT_OK);
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x07});
}

// Without return_after_ms an unplugged unit stays away, as before.
TEST_F(SimTest, UnpluggedUnitWithoutReturnStaysAway) {
  Load("[device]\n");
  ASSERT_TRUE(ox::sim::Unplug(bus_, 0));
  clock_->SleepMs(60000);
  EXPECT_EQ(Count(ft()), 0u);
}

// Units on one bus read apart by their place among the units; the first reads as a lone unit,
// and values a scenario gives are kept.
TEST_F(SimTest, UnitsOnOneBusReadApart) {
  const struct {
    const char* scenario;
    int index;
    float p, r;
  } cases[] = {
      {"[device]\n[device]\n", 0, 1000, 20000},
      {"[device]\n[device]\n", 1, 1025, 21000},
      {"[device]\nkind = bridge\n[device]\n", 1, 1000, 20000},  // the first unit
      {"[device]\n[device]\n[device]\n", 2, 1050, 22000},
      {"[device]\n[device]\npressure_mbar = 900\nsensor_value = 30000\n", 1, 900, 30000},
  };
  for (const auto& c : cases) {
    Load(c.scenario);
    Client unit(ctx_);
    ASSERT_EQ(unit.Open(c.index), FT_OK) << c.scenario;
    const auto m = MeanReading(unit, 200);
    EXPECT_NEAR(m.P, c.p, 3) << c.scenario << " #" << c.index;
    EXPECT_NEAR(m.R, c.r, 5) << c.scenario << " #" << c.index;
  }

  // Two units streaming side by side: every reading that depends on the inputs differs.
  Load("[device]\n[device]\n");
  Client second(ctx_);
  ASSERT_EQ(client_.Open(0), FT_OK);
  ASSERT_EQ(second.Open(1), FT_OK);
  const auto a = MeanReading(client_, 200), b = MeanReading(second, 200);
  EXPECT_GT(std::abs(a.P - b.P), 10);
  EXPECT_GT(std::abs(a.R - b.R), 500);
  EXPECT_GT(std::abs(a.T - b.T), 1);
}
