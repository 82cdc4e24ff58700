// The simulated unit as a client sees it through the facade: listing, opening, the measurement
// stream, and every command's reply and effect on working memory versus EEPROM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixture.h"
#include "platform/event.h"
#include "protocol/commands.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"
#include "sim/sim.h"

using namespace ox::d2xx;
namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;
using ox::sim::test::Bytes;
using ox::sim::test::SimRealTimeTest;
using ox::sim::test::SimTest;

namespace {

Bytes PageOf(const p::TTempTable& t, int page) {
  std::uint8_t all[p::kTableBytes];
  p::EncodeTable(t, all);
  return Bytes(all + 100 * page, all + 100 * page + 100);
}

TEST_F(SimTest, ListsOpensAndStreamsMeasurements) {
  std::uint32_t count = 0;
  ASSERT_EQ(ft().ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
  char text[kListTextSize];
  ASSERT_EQ(ft().ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
  EXPECT_STREQ(text, "FT5QX2AB");
  ASSERT_EQ(ft().ListDevices(ListIndexArg(0), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_STREQ(text, "CB(BOOT_S250k_I$C0$42$00$82_O0)");
  EXPECT_EQ(ft().ListDevices(ListIndexArg(1), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_DEVICE_NOT_FOUND);

  ASSERT_EQ(client_.Open(), FT_OK);
  FT_HANDLE second = nullptr;
  EXPECT_EQ(ft().Open(0, &second), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(ft().Open(1, &second), FT_DEVICE_NOT_FOUND);

  // One 38-byte record every 20 ms with plausible contents.
  const auto frames = client_.Collect(400);
  int meas = 0;
  for (const auto& f : frames) {
    ASSERT_EQ(f.command, cmd::kMeasurement);
    ASSERT_EQ(f.payload.size(), p::TMeasData::kSize);
    const auto m = p::DecodeMeas(f.payload.data());
    EXPECT_EQ(m.STATUS, 0x80);
    EXPECT_LT(std::abs(m.U1), 200);  // mV: outputs at 0 V after power-on, uncalibrated
    EXPECT_NEAR(m.P, 1000, 20);
    EXPECT_GT(m.BATP, 2000);
    ++meas;
  }
  // 400 ms hold 20 frame periods.
  EXPECT_GE(meas, 16);
  EXPECT_LE(meas, 21);
  EXPECT_EQ(ft().Close(client_.handle()), FT_OK);
  EXPECT_EQ(ft().Close(client_.handle()), FT_INVALID_HANDLE);
  std::uint32_t q = 0;
  EXPECT_EQ(ft().GetQueueStatus(client_.handle(), &q), FT_INVALID_HANDLE);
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

// The table maps the sensor's raw code to a temperature: rescaling R (as every constants write
// from the program does) must not move the temperature reading.
TEST_F(SimTest, TemperatureFollowsTheTableAtTheRawSensorCode) {
  ASSERT_EQ(client_.Open(), FT_OK);
  auto temperature_and_r = [&] {
    for (int tries = 0; tries < 10; ++tries) {
      if (auto f = client_.WaitFor(cmd::kMeasurement, 200)) {
        const auto m = p::DecodeMeas(f->payload.data());
        return std::pair<float, float>(m.T, m.R);
      }
    }
    ADD_FAILURE() << "no measurement frame";
    return std::pair<float, float>(0, 0);
  };
  const auto [t_plain, r_plain] = temperature_and_r();
  // The default ramp: code 500 + 600 r reads 300 - 2.95 r; the sensor sits near code 20000.
  EXPECT_NEAR(t_plain, 300 - 2.95 * (r_plain - 500) / 600, 0.05);

  auto scaled = ox::sim::DefaultMemory().constants;
  scaled.R_slope = 0.5f;
  scaled.R_int = -100;
  Bytes consts(96);
  p::EncodeConst(scaled, consts.data());
  ASSERT_EQ(client_.Ask(cmd::kPutConst, consts, cmd::kAck), Bytes{});
  client_.Collect(60);
  const auto [t_scaled, r_scaled] = temperature_and_r();
  EXPECT_NEAR(r_scaled, r_plain * 0.5 - 100, 5);
  EXPECT_NEAR(t_scaled, t_plain, 0.05);
}

Bytes Config(float i1, float u1, float i2, float u2, float heater, std::uint8_t status) {
  Bytes b(p::TConfigData::kSize);
  p::EncodeConfig({i1, u1, i2, u2, heater, status}, b.data());
  return b;
}

Bytes Value(std::uint8_t output, float v) {
  Bytes b(5);
  b[0] = output;
  p::PutF32(&b[1], v);
  return b;
}

// The latest measurement record after settings have had time to show.
p::TMeasData LatestMeasurement(ox::sim::test::Client& c) {
  const auto frames = c.Collect(60);
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->command == cmd::kMeasurement) return p::DecodeMeas(it->payload.data());
  }
  ADD_FAILURE() << "no measurement frame";
  return {};
}

TEST_F(SimTest, OutputsFollowConfigModeShortAndValue) {
  ASSERT_EQ(client_.Open(), FT_OK);
  // F: set-points (mV, uA, heater V) and STATUS bits 0..6 replaced, bit 7 kept.
  ASSERT_EQ(client_.Ask(cmd::kConfig, Config(0, 5000, 100, 0, 2, 0x09), cmd::kAck), Bytes{});
  auto s = Unit();
  EXPECT_EQ(s.status, 0x89);
  EXPECT_FLOAT_EQ(s.config.U1, 5000);
  // Tolerances are those of an uncalibrated unit (a fraction of a percent of full scale).
  ox::sim::Outputs o;
  ASSERT_TRUE(ox::sim::GetOutputs(bus_, 0, &o));
  EXPECT_NEAR(o.u[0], 5, 0.1);         // channel 1 in voltage mode
  EXPECT_NEAR(o.i[1], 1e-4, 5e-6);     // channel 2 in current mode into 10 kOhm
  EXPECT_NEAR(o.u[1], o.i[1] * 1e4, 1e-9);
  EXPECT_NEAR(o.heater_v, 2, 0.05);
  auto m = LatestMeasurement(client_);
  EXPECT_EQ(m.STATUS, 0x89);
  EXPECT_NEAR(m.U1, 5000, 200);
  EXPECT_NEAR(m.I2, 100, 10);
  EXPECT_NEAR(m.HEATER, 2, 0.1);

  // M, S and V change STATUS bits and outputs, with no answer.
  ASSERT_TRUE(client_.Send(cmd::kMode, {1, 0}));   // channel 2 to voltage mode
  ASSERT_TRUE(client_.Send(cmd::kShort, {0, 1}));  // channel 1 shorted
  ASSERT_TRUE(client_.Send(cmd::kValue, Value(1, -2000.0f)));
  m = LatestMeasurement(client_);
  EXPECT_EQ(m.STATUS, 0x80 | 0x01 | 0x10);
  EXPECT_NEAR(m.U1, 0, 100);
  EXPECT_NEAR(m.U2, -2000, 200);
  EXPECT_FLOAT_EQ(Unit().value[1], -2000.0f);
  ASSERT_TRUE(client_.Send(cmd::kShort, {0, 0}));
  ASSERT_TRUE(client_.Send(cmd::kMode, {0, 1}));
  EXPECT_EQ(LatestMeasurement(client_).STATUS, 0x80 | 0x01 | 0x04);
}

TEST_F(SimTest, ConfigIsAcknowledgedButIgnoredWhileStatusBit7IsClear) {
  Load("[device]\nstatus = 0x00\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  ASSERT_EQ(client_.Ask(cmd::kConfig, Config(0, 5000, 0, 0, 0, 0x0C), cmd::kAck), Bytes{});
  const auto s = Unit();
  EXPECT_EQ(s.status, 0x00);
  EXPECT_FLOAT_EQ(s.config.U1, 0);
  EXPECT_NEAR(LatestMeasurement(client_).U1, 0, 200);
}

// The unit's receiver ends a frame at L+2 whatever that byte is, and restarts on 0xC0.
TEST_F(SimTest, UnitReceiverIgnoresCheckByteAndRestartsOnStartByte) {
  ASSERT_EQ(client_.Open(), FT_OK);
  struct Case {
    Bytes wire;
    std::uint8_t options_after;
  } cases[] = {
      {{0xC0, 0x70, 0x01, 0x11, 0xFF}, 0x11},                    // wrong check byte: applied
      {{0xC0, 0x70, 0x01, 0xC0, 0x70, 0x01, 0x12, 0x63}, 0x12},  // cut by a new start
      {{0xC0, 0x70, 0x01, 0xDB, 0xDC, 0x00}, 0xC0},              // escaped start byte
      {{0xC0, 0x70, 0x01, 0xDB, 0xDD, 0x00}, 0xDB},              // escaped escape byte
      {{0xC0, 0x70, 0x01, 0x13, 0xDB}, 0x13},                    // 0xDB as check byte ends it
      {{0xC0, 0x70, 0x01, 0xB1, 0xC0}, 0x13},                    // 0xC0 as check byte: lost
      {{0xC0, 0x70, 0x01, 0xB1, 0xC0, 0x70, 0x01, 0x14, 0x65}, 0x14},  // and the next one is kept
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client_.SendRaw(c.wire));
    client_.Collect(5);
    EXPECT_EQ(Unit().working.options, c.options_after);
  }
}

// The unit sends its check byte raw: a reply whose check byte is 0xC0 or 0xDB goes out as it is,
// and a receiver that takes the check position's byte as the check byte keeps it and the frames
// after it.
TEST_F(SimTest, ReplyWithStartOrEscapeAsCheckByteGoesOutRaw) {
  ASSERT_EQ(client_.Open(), FT_OK);
  for (std::uint8_t options : {std::uint8_t(0xC0 ^ 0x51), std::uint8_t(0xDB ^ 0x51), std::uint8_t(0x07)}) {
    ASSERT_TRUE(client_.Send(cmd::kPutOptions, {options}));
    ASSERT_TRUE(client_.Send(cmd::kGetOptions));
    const auto frames = client_.Collect(200);
    int replies = 0, meas = 0;
    for (const auto& f : frames) {
      if (f.command == cmd::kGetOptions) {
        ++replies;
        EXPECT_EQ(f.payload, Bytes{options});
        EXPECT_EQ(f.check, 0x51 ^ options);
      }
      meas += f.command == cmd::kMeasurement;
    }
    EXPECT_EQ(replies, 1) << int(options);
    EXPECT_GE(meas, 9);
  }
}

// A constants record whose frame ends in 0xC0 never reaches the unit; the same record made
// sendable does, and the unit holds exactly the record sent.
TEST_F(SimTest, AFrameEndingInC0IsLostUnlessMadeSendable) {
  ASSERT_EQ(client_.Open(), FT_OK);
  const p::TEEConstThread shipped = Unit().working.constants;
  p::TEEConstThread k = shipped;
  k.P_slope = 0.05f;
  Bytes record(p::TEEConstThread::kSize);
  for (int low = 0; low < 256; ++low) {
    p::EncodeConst(k, record.data());
    record[92] = std::uint8_t(low);
    if (p::CheckByte(cmd::kPutConst, record.data(), std::uint8_t(record.size())) == 0xC0) break;
  }
  ASSERT_EQ(p::EncodeFrame(cmd::kPutConst, record).back(), 0xC0);
  ASSERT_TRUE(client_.Send(cmd::kPutConst, record));
  client_.Collect(5);
  Bytes held(p::TEEConstThread::kSize), was(p::TEEConstThread::kSize);
  p::EncodeConst(Unit().working.constants, held.data());
  p::EncodeConst(shipped, was.data());
  EXPECT_EQ(held, was);

  const p::SendChange change = p::MakeSendable(cmd::kPutConst, record.data(), std::uint8_t(record.size()));
  EXPECT_EQ(change.kind, p::SendChange::Kind::kSingle);
  ASSERT_TRUE(client_.Send(cmd::kPutConst, record));
  client_.Collect(5);
  p::EncodeConst(Unit().working.constants, held.data());
  EXPECT_EQ(held, record);
}

// flip_host: the chosen byte of the first N frames with a code reaches the unit changed, and the
// unit keeps the record as it came.
TEST_F(SimTest, FlipHostChangesTheChosenByteOfTheFirstFrames) {
  struct Case {
    const char* scenario;
    std::uint8_t code;
    Bytes sent;
    std::vector<std::uint8_t> options_after;  // after each of three writes
  } cases[] = {
      {"flip_host = 0x70, 0", cmd::kPutOptions, {0x06}, {0x07, 0x06, 0x06}},
      {"flip_host = 0x70, 0, 2, 0x10", cmd::kPutOptions, {0x03}, {0x13, 0x13, 0x03}},
      {"flip_host = 0x70, 0, 0, 0x08", cmd::kPutOptions, {0x01}, {0x09, 0x09, 0x09}},
      {"flip_host = 0x70, 1", cmd::kPutOptions, {0x05}, {0x05, 0x05, 0x05}},  // too short: never
      {"flip_host = 0x6C, 0", cmd::kPutOptions, {0x02}, {0x02, 0x02, 0x02}},  // another code
  };
  for (const auto& c : cases) {
    Load(std::string("[device]\n") + c.scenario + "\n");
    ASSERT_EQ(client_.Open(), FT_OK);
    for (std::uint8_t want : c.options_after) {
      ASSERT_TRUE(client_.Send(c.code, c.sent));
      client_.Collect(5);
      EXPECT_EQ(Unit().working.options, want) << c.scenario;
    }
    client_.Close();
  }
  // A constants record: the low byte of I_int[0] moves by one bit, nothing else changes.
  Load("[device]\nflip_host = 0x63, 8\n");
  ASSERT_EQ(client_.Open(), FT_OK);
  p::TEEConstThread k = ox::sim::DefaultMemory().constants;
  k.I_int[0] = 12.5f;
  Bytes record(p::TEEConstThread::kSize);
  p::EncodeConst(k, record.data());
  ASSERT_TRUE(client_.Send(cmd::kPutConst, record));
  client_.Collect(5);
  Bytes held(p::TEEConstThread::kSize);
  p::EncodeConst(Unit().working.constants, held.data());
  record[8] ^= 0x01;
  EXPECT_EQ(held, record);
}

TEST_F(SimTest, ReadTimeoutsQueueStatusAndPurge) {
  ASSERT_EQ(client_.Open(), FT_OK);
  const FT_HANDLE h = client_.handle();
  std::vector<std::uint8_t> buf(100000);
  std::uint32_t got = 0, queued = 0;

  // Time-out 0 returns what is queued at once; otherwise the read waits exactly its time-out
  // for more than the unit sends meanwhile.
  ASSERT_EQ(ft().SetTimeouts(h, 0, 0), FT_OK);
  ASSERT_EQ(ft().Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  double t0 = Now();
  ASSERT_EQ(ft().Read(h, buf.data(), std::uint32_t(buf.size()), &got), FT_OK);
  EXPECT_EQ(Now() - t0, 0);
  ASSERT_EQ(ft().SetTimeouts(h, 100, 100), FT_OK);
  t0 = Now();
  ASSERT_EQ(ft().Read(h, buf.data(), std::uint32_t(buf.size()), &got), FT_OK);
  EXPECT_EQ(Now() - t0, 100);
  EXPECT_GT(got, 100u);
  EXPECT_LT(got, 1000u);

  // Bytes queue up while nobody reads; a purge drops them.
  clock_->SleepMs(100);
  ASSERT_EQ(ft().GetQueueStatus(h, &queued), FT_OK);
  EXPECT_GE(queued, 4 * 43u);
  ASSERT_EQ(ft().Purge(h, FT_PURGE_RX), FT_OK);
  ASSERT_EQ(ft().GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);
}

// The bus delivers on time by itself: the received-character event fires for a waiter that
// does nothing but wait.
TEST_F(SimRealTimeTest, EventFiresForAWaiterThatOnlyWaits) {
  ASSERT_EQ(client_.Open(), FT_OK);
  const FT_HANDLE h = client_.handle();
  std::uint8_t buf[1];
  std::uint32_t got = 0;
  ASSERT_EQ(ft().SetTimeouts(h, 0, 0), FT_OK);
  ox::Event event;
  ASSERT_EQ(ft().SetEventNotification(h, FT_EVENT_RXCHAR, &event), FT_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(event.Wait(*clock_, 5000)) << i;
    ASSERT_EQ(ft().Read(h, buf, 1, &got), FT_OK);
  }
  ASSERT_EQ(ft().SetEventNotification(h, 0, nullptr), FT_OK);
}

TEST_F(SimTest, WrongBaudRateGetsNoAnswer) {
  ASSERT_EQ(client_.Open(0, 115200), FT_OK);
  EXPECT_FALSE(client_.Ask(cmd::kGetOptions, {}, cmd::kGetOptions, 300));
}

}  // namespace
