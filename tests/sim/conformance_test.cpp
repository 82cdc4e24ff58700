// The simulated unit as a client sees it through the facade: listing, opening, the measurement
// stream, and every command's reply and effect on working memory versus EEPROM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client.h"
#include "protocol/commands.h"
#include "protocol/records.h"
#include "sim/sim.h"

using namespace ox::d2xx;
namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;
using ox::sim::test::Client;
using Bytes = std::vector<std::uint8_t>;

namespace {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ox::SetClock(&clock_);
    ASSERT_TRUE(SelectBackend("sim"));
    ox::sim::LoadDefaultScenario();
  }
  void TearDown() override {
    client_.Close();
    ox::SetClock(nullptr);
  }
  void Load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(text, &error)) << error;
  }
  ox::sim::UnitSnapshot Unit() {
    ox::sim::UnitSnapshot s;
    EXPECT_TRUE(ox::sim::GetUnit(0, &s));
    return s;
  }
  ox::ScaledClock clock_{20};
  Client client_;
};

Bytes PageOf(const p::TTempTable& t, int page) {
  std::uint8_t all[p::kTableBytes];
  p::EncodeTable(t, all);
  return Bytes(all + 100 * page, all + 100 * page + 100);
}

TEST_F(SimTest, ListsOpensAndStreamsMeasurements) {
  std::uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
  char text[kListTextSize];
  ASSERT_EQ(FT_ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
  EXPECT_STREQ(text, "FT5QX2AB");
  ASSERT_EQ(FT_ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_STREQ(text, "CB(BOOT_S250k_I$C0$42$00$82_O0)");
  EXPECT_EQ(FT_ListDevices(ListIndexArg(1), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_DEVICE_NOT_FOUND);

  ASSERT_EQ(client_.Open(), FT_OK);
  FT_HANDLE second = nullptr;
  EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(FT_Open(1, &second), FT_DEVICE_NOT_FOUND);

  // One 38-byte record every 20 ms with plausible contents.
  const auto frames = client_.Collect(400);
  int meas = 0;
  for (const auto& f : frames) {
    ASSERT_EQ(f.command, cmd::kMeasurement);
    ASSERT_EQ(f.payload.size(), p::TMeasData::kSize);
    const auto m = p::DecodeMeas(f.payload.data());
    EXPECT_EQ(m.STATUS, 0x80);
    EXPECT_LT(std::abs(m.U1), 0.2);  // outputs at 0 V after power-on, uncalibrated
    EXPECT_NEAR(m.P, 1000, 20);
    EXPECT_GT(m.BATP, 2000);
    ++meas;
  }
  EXPECT_GE(meas, 16);
  EXPECT_LE(meas, 21);
  EXPECT_EQ(FT_Close(client_.handle()), FT_OK);
  EXPECT_EQ(FT_Close(client_.handle()), FT_INVALID_HANDLE);
  std::uint32_t q = 0;
  EXPECT_EQ(FT_GetQueueStatus(client_.handle(), &q), FT_INVALID_HANDLE);
}

TEST_F(SimTest, ReadCommandsAnswerWithTheirRecords) {
  ASSERT_EQ(client_.Open(), FT_OK);
  const auto mem = ox::sim::DefaultMemory();
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{mem.options});
  Bytes limits(52), consts(96);
  p::EncodeLimits(mem.limits, limits.data());
  p::EncodeConst(mem.constants, consts.data());
  EXPECT_EQ(client_.Ask(cmd::kGetLimits, {}, cmd::kGetLimits), limits);
  EXPECT_EQ(client_.Ask(cmd::kGetConst, {}, cmd::kGetConst), consts);
  EXPECT_EQ(client_.Ask(cmd::kVersion, {}, cmd::kVersion), Bytes({'V', 'e', 'r', '.', '2', '.', '2', '5'}));
  for (int page = 0; page < 6; ++page) {
    EXPECT_EQ(client_.Ask(cmd::kGetPage, {std::uint8_t(page)}, cmd::kGetPage), PageOf(mem.table, page)) << page;
  }
  // Codes outside the table are acknowledged.
  EXPECT_EQ(client_.Ask(0x7A, {1, 2, 3}, cmd::kAck), Bytes{});
  EXPECT_EQ(client_.Ask(cmd::kPutConst, consts, cmd::kAck), Bytes{});
}

TEST_F(SimTest, WritesChangeWorkingMemoryUntilSavedAndRebootRestoresEeprom) {
  ASSERT_EQ(client_.Open(), FT_OK);
  const auto mem = ox::sim::DefaultMemory();
  const Bytes zeros52(52, 0);
  Bytes page3(100);
  for (int i = 0; i < 100; ++i) page3[i] = std::uint8_t(i * 7);
  Bytes consts(96);
  auto changed = mem.constants;
  changed.P_slope = 0.0495f;
  changed.P_int = -485;
  p::EncodeConst(changed, consts.data());

  auto write_all = [&] {
    ASSERT_TRUE(client_.Send(cmd::kPutOptions, {0x01}));
    ASSERT_TRUE(client_.Send(cmd::kPutLimits, zeros52));
    Bytes t(101, 3);
    std::copy(page3.begin(), page3.end(), t.begin() + 1);
    ASSERT_EQ(client_.Ask(cmd::kPutPage, t, cmd::kAck), Bytes{});
    ASSERT_EQ(client_.Ask(cmd::kPutConst, consts, cmd::kAck), Bytes{});
  };
  write_all();
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x01});
  EXPECT_EQ(client_.Ask(cmd::kGetLimits, {}, cmd::kGetLimits), zeros52);
  EXPECT_EQ(client_.Ask(cmd::kGetPage, {3}, cmd::kGetPage), page3);
  EXPECT_EQ(client_.Ask(cmd::kGetConst, {}, cmd::kGetConst), consts);
  EXPECT_EQ(Unit().eeprom.options, mem.options);
  EXPECT_EQ(Unit().working.options, 0x01);

  // Reboot without saving: everything comes back from the EEPROM; frames pause meanwhile.
  ASSERT_TRUE(client_.Send(cmd::kReboot));
  const auto during = client_.Collect(150);
  EXPECT_LE(during.size(), 1u);
  client_.Collect(100);
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{mem.options});
  EXPECT_EQ(client_.Ask(cmd::kGetPage, {3}, cmd::kGetPage), PageOf(mem.table, 3));
  EXPECT_EQ(Unit().reboots, 1);

  // Saved: the acknowledgement comes after the EEPROM write and survives a reboot.
  write_all();
  ASSERT_TRUE(client_.Send(cmd::kSave, {0x55, 0xAA}));
  const auto ack = client_.WaitFor(cmd::kAck, 1000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(Unit().saves, 1);
  ASSERT_TRUE(client_.Send(cmd::kReboot));
  client_.Collect(300);
  EXPECT_EQ(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions), Bytes{0x01});
  EXPECT_EQ(client_.Ask(cmd::kGetLimits, {}, cmd::kGetLimits), zeros52);
  EXPECT_EQ(client_.Ask(cmd::kGetPage, {3}, cmd::kGetPage), page3);
  EXPECT_EQ(client_.Ask(cmd::kGetConst, {}, cmd::kGetConst), consts);
}

}  // namespace
