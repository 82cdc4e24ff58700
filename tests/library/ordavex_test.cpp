// libordavex as a measurement program uses it: through include/ordavex.h only, against the
// simulated unit in this process, reading the wire from the simulator's trace. Each CTest entry
// runs one suite of this file with its own scenario (ORDAVEX_SIM_CONFIG) and time scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ordavex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The trace file of this process, set before the library's first call.
const std::string& TracePath() {
  static const std::string path = [] {
    char name[] = "/tmp/ordavex-trace-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    setenv("ORDAVEX_SIM_TRACE", name, 1);
    return std::string(name);
  }();
  return path;
}
[[maybe_unused]] const std::string& g_trace = TracePath();
struct RemoveTrace {
  ~RemoveTrace() { std::remove(TracePath().c_str()); }
} g_remove_trace;

double Scale() {
  const char* s = std::getenv("ORDAVEX_TIME_SCALE");
  return s ? std::atof(s) : 1.0;
}

// Milliseconds on the library's (scaled) clock since `start`.
using Steady = std::chrono::steady_clock;
double ScaledMs(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count() * Scale();
}

void SleepScaledMs(double ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / Scale()));
}

// Every byte the host has written so far, in order.
Bytes Sent() {
  Bytes out;
  std::ifstream in(TracePath());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, serial, dir, hex;
    if (!(words >> time >> serial >> dir) || dir != ">") continue;
    while (words >> hex) out.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
  }
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (auto v : b) std::snprintf(x, sizeof x, "%02X ", v), s += x;
  return s;
}

float F32(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

Bytes Page(std::uint8_t command, std::uint8_t page) { return {0xC0, command, 1, page}; }

std::vector<std::uint8_t> records(OX_QUEUE_RECORDS * OX_MEAS_SIZE);

// Allowance on top of a call's own waits for a busy machine (scaled milliseconds). Exact pauses
// and polls are checked against a counting clock in device_test.cpp; here the point is that
// every call ends within its bound.
constexpr double kSlackMs = 3000;

// --- one unit with a known table (scenarios/unit.ini) -------------------------------------

TEST(Unit, ClosedLibraryAnswersFalseAndSendsNothing) {
  // Before any open, and again after a close.
  for (int round = 0; round < 2; ++round) {
    const std::size_t sent = Sent().size();
    std::uint8_t buf[600];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(ox_Close(), 1);
    EXPECT_EQ(ox_GetEeConst(buf), 0);
    EXPECT_EQ(ox_PutEeConst(buf), 0);
    EXPECT_EQ(ox_SaveEeConst(), 0);
    EXPECT_EQ(ox_GetData(records.data()), 0);
    EXPECT_EQ(ox_LVGetData(records.data()), 0);
    EXPECT_EQ(ox_PutData(buf), 0);
    EXPECT_EQ(ox_PutEeTable(buf, buf + 200), 0);
    EXPECT_EQ(ox_GetEeTable(buf, buf + 200), 0);
    EXPECT_EQ(ox_Short(0, 1), 0);
    EXPECT_EQ(ox_Mode(0, 1), 0);
    EXPECT_EQ(ox_Value(0, 1.0f), 0);
    EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](auto b) { return b == 0x5A; }));
    EXPECT_EQ(Sent().size(), sent);
    ASSERT_EQ(ox_Open(), 1);
    ASSERT_EQ(ox_Close(), 1);
  }
}

TEST(Unit, RecordsQueuedBeforeCloseComeBackAfterReopen) {
  ASSERT_EQ(ox_Open(), 1);
  ox_GetData(records.data());
  SleepScaledMs(2000);  // about 100 records at one every 20 ms
  ASSERT_EQ(ox_Close(), 1);
  ASSERT_EQ(ox_Open(), 1);
  const std::int32_t n = ox_GetData(records.data());
  EXPECT_GE(n, 50);
  EXPECT_LE(n, OX_QUEUE_RECORDS);
  for (std::int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(records[i * OX_MEAS_SIZE + 36] & 0x80, 0x80) << "STATUS of record " << i;
  }
  EXPECT_LT(ox_GetData(records.data()), n);  // a second drain starts from nothing
  ox_Close();
}

class UnitOpen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ox_Open(), 1); }
  void TearDown() override { ox_Close(); }
};

TEST_F(UnitOpen, ConstantsRoundTrip) {
  std::array<std::uint8_t, OX_CONST_SIZE> before{}, changed{}, after{};
  ASSERT_EQ(ox_GetEeConst(before.data()), 1);
  for (int i = 0; i < 24; ++i) {
    const float v = F32(&before[4 * i]) * 2 + float(i);
    std::memcpy(&changed[4 * i], &v, 4);
  }
  ASSERT_EQ(ox_PutEeConst(changed.data()), 1);
  ASSERT_EQ(ox_GetEeConst(after.data()), 1);
  EXPECT_EQ(after, changed);
  EXPECT_EQ(ox_PutEeConst(before.data()), 1);
}

TEST_F(UnitOpen, TablePagesLandInTheirColumnsAndRoundTrip) {
  std::array<std::uint8_t, OX_TABLE_ADC_SIZE> adc{};
  std::array<std::uint8_t, OX_TABLE_TEMP_SIZE> temp{};
  const std::size_t mark = Sent().size();
  ASSERT_EQ(ox_GetEeTable(adc.data(), temp.data()), 1);
  for (int row = 0; row < 100; ++row) {
    ASSERT_EQ(U16(&adc[2 * row]), 1000 + row) << "ADC row " << row + 1;
    ASSERT_EQ(F32(&temp[4 * row]), float(row + 1)) << "temperature row " << row + 1;
  }
  // The page-3 reply is rows 26..50: temperature bytes 100..199.
  EXPECT_EQ(F32(&temp[100]), 26.0f);
  EXPECT_EQ(F32(&temp[196]), 50.0f);
  const Bytes all = Sent();
  const Bytes requests(all.begin() + mark, all.end());
  Bytes expected;
  for (std::uint8_t p = 0; p < 6; ++p) {
    Bytes f = Page(0x74, p);
    f.push_back(0x74 ^ 1 ^ p);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(Hex(requests), Hex(expected));

  std::array<std::uint8_t, OX_TABLE_ADC_SIZE> adc2{};
  std::array<std::uint8_t, OX_TABLE_TEMP_SIZE> temp2{};
  for (std::size_t i = 0; i < adc2.size(); ++i) adc2[i] = std::uint8_t(i * 7);
  for (std::size_t i = 0; i < temp2.size(); ++i) temp2[i] = std::uint8_t(i * 13 + 1);
  const auto start = Steady::now();
  ASSERT_EQ(ox_PutEeTable(adc2.data(), temp2.data()), 1);
  EXPECT_GE(ScaledMs(start), 6 * 500 - 50);  // a pause after every page, the last included
  std::array<std::uint8_t, OX_TABLE_ADC_SIZE> adc3{};
  std::array<std::uint8_t, OX_TABLE_TEMP_SIZE> temp3{};
  ASSERT_EQ(ox_GetEeTable(adc3.data(), temp3.data()), 1);
  EXPECT_EQ(adc3, adc2);
  EXPECT_EQ(temp3, temp2);
  EXPECT_EQ(ox_PutEeTable(adc.data(), temp.data()), 1);
}

TEST_F(UnitOpen, SaveIsAcknowledged) {
  const std::size_t mark = Sent().size();
  EXPECT_EQ(ox_SaveEeConst(), 1);
  const Bytes sent = Sent();
  EXPECT_EQ(Hex(Bytes(sent.begin() + mark, sent.end())), Hex({0xC0, 0x73, 0x02, 0x55, 0xAA, 0x8E}));
}

TEST_F(UnitOpen, CommandsOnTheWireAndTheirPauses) {
  std::uint8_t config[OX_CONFIG_SIZE] = {};
  config[20] = 0x04;
  struct Case {
    const char* name;
    ox_bool (*call)(const std::uint8_t*);
    Bytes wire;
    double pause_ms;
  } cases[] = {
      {"Value(2, 1.5)", [](const std::uint8_t*) { return ox_Value(2, 1.5f); },
       {0xC0, 0x56, 0x05, 0x02, 0x00, 0x00, 0xDB, 0xDC, 0x3F, 0x56 ^ 0x05 ^ 0x02 ^ 0xDB ^ 0xDC ^ 0x3F}, 200},
      {"Short(1, 1)", [](const std::uint8_t*) { return ox_Short(1, 1); }, {0xC0, 0x53, 0x02, 0x01, 0x01, 0x51}, 200},
      {"Mode(0, 1)", [](const std::uint8_t*) { return ox_Mode(0, 1); }, {0xC0, 0x4D, 0x02, 0x00, 0x01, 0x4E}, 200},
      {"PutData", [](const std::uint8_t* c) { return ox_PutData(c); }, {}, 0},
  };
  cases[3].wire = {0xC0, 0x46, 0x15};
  cases[3].wire.insert(cases[3].wire.end(), config, config + sizeof config);
  cases[3].wire.push_back(0x46 ^ 0x15 ^ 0x04);
  for (const Case& c : cases) {
    const std::size_t mark = Sent().size();
    const auto start = Steady::now();
    EXPECT_EQ(c.call(config), 1) << c.name;
    const double took = ScaledMs(start);
    EXPECT_GE(took, c.pause_ms - 5) << c.name;
    EXPECT_LT(took, c.pause_ms + kSlackMs) << c.name;
    const Bytes sent = Sent();
    EXPECT_EQ(Hex(Bytes(sent.begin() + mark, sent.end())), Hex(c.wire)) << c.name;
  }
}

// A stop button in another thread closes the library while a table is being written: the
// write stops there and reports false, and the library opens and works again afterwards.
TEST(Unit, CloseFromAnotherThreadWhileATableIsWritten) {
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, OX_TABLE_ADC_SIZE + OX_TABLE_TEMP_SIZE> table{};
  ASSERT_EQ(ox_GetEeTable(table.data(), table.data() + OX_TABLE_ADC_SIZE), 1);
  ox_bool result = 1;
  std::thread writer([&] { result = ox_PutEeTable(table.data(), table.data() + OX_TABLE_ADC_SIZE); });
  SleepScaledMs(700);  // inside the pause after the second page
  EXPECT_EQ(ox_Close(), 1);
  writer.join();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, OX_CONST_SIZE> c{};
  EXPECT_EQ(ox_GetEeConst(c.data()), 1);
  EXPECT_EQ(ox_Close(), 1);
}

// --- a unit that answers soon after the reply poll gave up (scenarios/late.ini) ------------

// Replies carry no request number, so a late one must never pass for the answer to a later
// request: every call fails, or succeeds with exactly what the unit holds.
TEST(Late, ALateReplyIsNeverTakenForTheAnswerToTheNextRequest) {
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, OX_TABLE_ADC_SIZE> adc{};
  std::array<std::uint8_t, OX_TABLE_TEMP_SIZE> temp{};
  // Rows chosen so that no page's check byte is 0xC0, which the unit's receiver takes for a start.
  for (int row = 0; row < 100; ++row) {
    const std::uint16_t code = std::uint16_t(30000 + row * 7);
    const float t = 4.0f + float(row) * 0.5f;
    std::memcpy(&adc[2 * row], &code, 2);
    std::memcpy(&temp[4 * row], &t, 4);
  }
  ASSERT_EQ(ox_PutEeTable(adc.data(), temp.data()), 1);  // nothing awaited: the unit has it now
  for (int round = 0; round < 3; ++round) {
    std::array<std::uint8_t, OX_TABLE_ADC_SIZE> adc_read{};
    std::array<std::uint8_t, OX_TABLE_TEMP_SIZE> temp_read{};
    const auto start = Steady::now();
    if (ox_GetEeTable(adc_read.data(), temp_read.data())) {
      for (int page = 0; page < 6; ++page) {
        const std::uint8_t* got = page < 2 ? &adc_read[page * 100] : &temp_read[(page - 2) * 100];
        const std::uint8_t* want = page < 2 ? &adc[page * 100] : &temp[(page - 2) * 100];
        EXPECT_EQ(Hex(Bytes(got, got + 100)), Hex(Bytes(want, want + 100))) << "round " << round << ", page " << page;
      }
    }
    // One reply bound for the late reply owed, then the pages' own polls.
    EXPECT_LT(ScaledMs(start), 2020 + 6 * 2020 + kSlackMs) << "round " << round;
  }
  EXPECT_EQ(ox_Close(), 1);
}

// --- which bridge ox_Open takes (bridgefirst.ini, unmarked.ini) ---------------------------

// The unit answers on the bridge opened: a reply within its bound shows it is the unit.
void OpensTheUnitAndItAnswers() {
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, OX_CONST_SIZE> c{};
  const auto start = Steady::now();
  EXPECT_EQ(ox_GetEeConst(c.data()), 1);
  EXPECT_LT(ScaledMs(start), 2000);
  SleepScaledMs(100);  // a few measurement records
  EXPECT_GT(ox_GetData(records.data()), 0);
  EXPECT_EQ(ox_Close(), 1);
}

TEST(BridgeFirst, OpenPassesOverAPlainBridgeListedBeforeTheUnit) { OpensTheUnitAndItAnswers(); }

TEST(Unmarked, OpenTakesDeviceZeroWhenNoDescriptionCarriesTheMarker) { OpensTheUnitAndItAnswers(); }

// --- a unit that never answers (scenarios/silent.ini) --------------------------------------

TEST(Silent, RepliesTimeOutAfterAboutTwoSecondsAndLeaveBuffersAlone) {
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, 600> buf;
  buf.fill(0x77);
  const auto untouched = buf;
  struct Case {
    const char* name;
    ox_bool (*call)(std::uint8_t*);
  } cases[] = {
      {"GetEeConst", [](std::uint8_t* b) { return ox_GetEeConst(b); }},
      {"SaveEeConst", [](std::uint8_t*) { return ox_SaveEeConst(); }},
      {"GetEeTable", [](std::uint8_t* b) { return ox_GetEeTable(b, b + 200); }},  // fails at page 0
  };
  for (const Case& c : cases) {
    const auto start = Steady::now();
    EXPECT_EQ(c.call(buf.data()), 0) << c.name;
    const double took = ScaledMs(start);
    EXPECT_GE(took, 2000) << c.name;
    EXPECT_LT(took, 2020 + kSlackMs) << c.name;
    EXPECT_EQ(buf, untouched) << c.name;
  }
  EXPECT_EQ(ox_GetData(records.data()), 0);
  EXPECT_EQ(ox_Value(0, 0.5f), 1);  // commands without a reply still go out
  EXPECT_EQ(ox_Close(), 1);
}

// Through the handle API: no firmware version, and a key neither read nor written, within the
// version wait and the reply bound.
TEST(Silent, HandleHasNoFirmwareAndKeysTimeOut) {
  ox_unit* u = ox_open_unit(nullptr);
  ASSERT_NE(u, nullptr) << ox_last_error();
  char info[256];
  auto start = Steady::now();
  ASSERT_GT(ox_unit_info(u, info, sizeof info), 0) << ox_last_error();
  EXPECT_LT(ScaledMs(start), 1000 + kSlackMs);
  EXPECT_STREQ(info, R"j({"serial":"FT5QX2AB","description":"CB(BOOT_S250k_I$C0$42$00$82_O0)","path":"","firmware":null})j");
  double held = -1;
  start = Steady::now();
  EXPECT_EQ(ox_set_key(u, "HEATER_STEP", 0.02, &held), 0);
  EXPECT_LT(ScaledMs(start), 2020 + kSlackMs);
  EXPECT_STREQ(ox_last_error(), "Unit FT5QX2AB: HEATER_STEP was not written: the unit did not send its options and limits.");
  EXPECT_EQ(held, -1);
  ox_close_unit(u);
}

// --- frames back to back at 250000 baud (scenarios/linerate.ini) ---------------------------

TEST(LineRate, QueueHoldsAtMost1024Records) {
  ASSERT_EQ(ox_Open(), 1);
  // 1024 records take about 1.9 s of line time; wait well past that.
  SleepScaledMs(4000);
  EXPECT_EQ(ox_GetData(records.data()), OX_QUEUE_RECORDS);
  SleepScaledMs(200);
  const std::int32_t n = ox_LVGetData(records.data());
  EXPECT_GT(n, 50);
  EXPECT_LT(n, 200);
  EXPECT_EQ(ox_Close(), 1);
}

// --- bad input: a noisy line, and a unit that disappears (garbage.ini, unplug.ini) ---------

void EveryCallReturnsWithinItsBound(bool expect_unplug) {
  ASSERT_EQ(ox_Open(), 1);
  std::array<std::uint8_t, OX_CONST_SIZE> c{};
  std::array<std::uint8_t, 600> table{};
  int failures = 0, drained = 0;
  // A healthy noisy unit gets a few rounds; a unit that will leave the bus gets until it has.
  for (int i = 0; expect_unplug ? (failures == 0 && i < 60) : i < 2; ++i) {
    auto start = Steady::now();
    failures += ox_GetEeConst(c.data()) ? 0 : 1;
    EXPECT_LT(ScaledMs(start), 2020 + kSlackMs);
    start = Steady::now();
    failures += ox_GetEeTable(table.data(), table.data() + 200) ? 0 : 1;
    EXPECT_LT(ScaledMs(start), 6 * 2020 + kSlackMs);
    start = Steady::now();
    ox_Value(0, 0.25f);
    EXPECT_LT(ScaledMs(start), 200 + kSlackMs);
    const std::int32_t n = ox_GetData(records.data());
    EXPECT_GE(n, 0);
    EXPECT_LE(n, OX_QUEUE_RECORDS);
    drained += n;
  }
  EXPECT_GT(drained, 0);
  if (expect_unplug) {
    EXPECT_GT(failures, 0);
  }
  const auto start = Steady::now();
  EXPECT_EQ(ox_Close(), 1);
  EXPECT_LT(ScaledMs(start), 1000 + kSlackMs);
}

TEST(Garbage, EveryCallReturnsWithinItsBound) { EveryCallReturnsWithinItsBound(false); }

TEST(Unplug, EveryCallReturnsWithinItsBoundAndTheUnitIsGone) {
  EveryCallReturnsWithinItsBound(true);
  EXPECT_EQ(ox_Open(), 0);
  EXPECT_EQ(ox_Close(), 1);
}

}  // namespace
