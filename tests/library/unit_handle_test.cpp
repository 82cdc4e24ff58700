// The handle API's unit against the simulated bus: several units from several threads, sample
// numbering under overflow, unplug and return; and the selectors on hand-made bridge lists.
#include "library/unit_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/runtime.h"
#include "protocol/commands.h"
#include "protocol/keys.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"
#include "sim/sim.h"

namespace {

using ox::library::BridgeEntry;
using ox::library::Sample;
using ox::library::UnitHandle;
using namespace std::chrono_literals;

TEST(Selector, NamesOneBridgeOrSaysWhy) {
  const std::vector<BridgeEntry> two = {{0, "FTA", "FT232R USB UART", "usb:1-1", false},
                                        {1, "FTB", "CB(BOOT_S250k)", "usb:1-2", true},
                                        {2, "FTC", "CB(BOOT_S250k)", "usb:1-2.3", true}};
  const std::vector<BridgeEntry> one = {{0, "FTA", "FT232R USB UART", "", false}, {1, "FTB", "CB(BOOT_S250k)", "", true}};
  struct Case {
    const std::vector<BridgeEntry>* list;
    const char* selector;
    int index;            // -1: fails
    const char* message;  // part of the failure's reason
  } cases[] = {
      {&one, nullptr, 1, ""},        {&one, "", 1, ""},
      {&two, nullptr, -1, "FTB, FTC"}, {&two, "FTC", 2, ""},
      {&two, "FTX", -1, "\"FTX\""},
      // A bridge that is not a unit is refused however it is named.
      {&two, "FTA", -1, "No unit with serial number \"FTA\""},
      {&two, "#0", -1, "Bridge #0 (FTA) is not a unit."},
      {&two, "usb:1-1", -1, "Bridge usb:1-1 (FTA) is not a unit."},
      {&two, "#3", -1, "no bridge #3"},
      {&two, "#", -1, "#N"},         {&two, "#1x", -1, "#N"},
      {&two, "#-1", -1, "#N"},       {&two, "#+1", -1, "#N"},       {&two, "# 1", -1, "#N"},       {&two, "usb:1-2.3", 2, ""},
      {&two, "usb:1-9", -1, "No bridge is on"}, {&one, "usb:1-2", -1, "does not report USB port paths"},
  };
  for (const Case& c : cases) {
    const auto got = ox::library::Resolve(*c.list, c.selector);
    SCOPED_TRACE(c.selector ? c.selector : "(null)");
    if (c.index >= 0) {
      ASSERT_TRUE(got) << got.reason();
      EXPECT_EQ(*got, c.index);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.reason().find(c.message), std::string::npos) << got.reason();
    }
  }
  const std::vector<BridgeEntry> none;
  EXPECT_FALSE(ox::library::Resolve(none, nullptr));
  EXPECT_EQ(ox::library::ListJson({{0, "F\"1", "d\x01\xe9", "", true}}),
            R"([{"index":0,"serial":"F\"1","description":"d\u0001\u00e9","path":"","unit":true}])");
}

class Handles : public ::testing::Test {
 protected:
  void Load(const std::string& scenario) {
    ox::Environment env;
    env.backend = "sim";
    env.time_scale = 10;
    runtime_ = std::make_unique<ox::Runtime>(env);
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, scenario, &error)) << error;
  }
  std::unique_ptr<UnitHandle> Open(int index, std::size_t capacity = ox::library::kSampleQueue) {
    const auto list = ox::library::ListBridges(ctx().bridge);
    EXPECT_TRUE(list && index < int(list->size()));
    auto h = std::make_unique<UnitHandle>(ctx(), (*list)[index].serial, capacity);
    EXPECT_TRUE(h->Open(index));
    return h;
  }
  // Waits (bounded) for a state.
  static bool WaitState(UnitHandle& h, int state, std::chrono::milliseconds bound = 5s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (h.State() != state && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return h.State() == state;
  }
  // The value the unit holds for an output.
  float SetValue(int unit, int output) {
    ox::sim::UnitSnapshot snap;
    EXPECT_TRUE(ox::sim::GetUnit(*bus_, unit, &snap));
    return snap.value[output];
  }
  const ox::Context& ctx() const { return runtime_->context(); }
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
};

std::string Units(int n, const std::string& extra = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += "[device]\nkind = unit\nframe_period_ms = 20\n" + (i == 0 ? extra : "");
  return s;
}

// Every unit read from its own thread while another thread sends it commands, and two command
// threads taking turns on unit 0: nothing lost, numbering without gaps, every command done.
TEST_F(Handles, ManyUnitsFromManyThreads) {
  for (int units : {2, 8}) {
    SCOPED_TRACE(units);
    Load(Units(units));
    std::vector<std::unique_ptr<UnitHandle>> h;
    for (int i = 0; i < units; ++i) h.push_back(Open(i));
    std::atomic<int> failed_commands{0};
    std::vector<std::vector<Sample>> got(units);
    std::vector<std::thread> threads;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (int i = 0; i < units; ++i) {
      threads.emplace_back([&, i] {
        Sample buf[64];
        while (std::chrono::steady_clock::now() < until) {
          const int n = h[i]->Read(buf, 64, 50);
          got[i].insert(got[i].end(), buf, buf + n);
        }
      });
      threads.emplace_back([&, i] {
        std::uint8_t c[ox::library::kConstSize];
        if (!h[i]->SetValue(0, 1.0f + i) || !h[i]->GetConstants(c)) ++failed_commands;
      });
    }
    threads.emplace_back([&] {
      if (!h[0]->SetMode(1, 0) || !h[0]->SetShort(1, 0)) ++failed_commands;
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed_commands, 0);
    for (int i = 0; i < units; ++i) {
      ASSERT_GT(got[i].size(), 10u) << "unit " << i;
      for (std::size_t k = 0; k < got[i].size(); ++k) ASSERT_EQ(got[i][k].seq, k) << "unit " << i;
      EXPECT_EQ(h[i]->Lost(), 0u);
      EXPECT_EQ(SetValue(i, 0), 1.0f + i) << "unit " << i;
    }
    h.clear();
  }
}

// A queue of 8 at line rate overflows: the dropped frames keep their numbers, so the gaps in seq
// add up to the lost count, and what is delivered is in order with wall-clock times.
TEST_F(Handles, OverflowShowsAsGapsAndCount) {
  Load("[bus]\nlatency_ms = 0\n[device]\nkind = unit\nframe_period_ms = 0\n");
  const auto before = std::chrono::system_clock::now();
  auto h = Open(0, 8);
  std::vector<Sample> got;
  Sample buf[8];
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(50ms);
    const int n = h->Read(buf, 8, 1000);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  h->Close();
  std::uint64_t gaps = got.front().seq;
  for (std::size_t k = 1; k < got.size(); ++k) {
    ASSERT_GT(got[k].seq, got[k - 1].seq);
    ASSERT_GE(got[k].host_time_ns, got[k - 1].host_time_ns);
    gaps += got[k].seq - got[k - 1].seq - 1;
  }
  EXPECT_GT(gaps, 0u);
  EXPECT_LE(gaps, h->Lost());  // frames after the last one read were lost too
  const auto ns = [](auto t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); };
  EXPECT_GE(got.front().host_time_ns, ns(before));
  EXPECT_LE(got.back().host_time_ns, ns(std::chrono::system_clock::now()));
}

// Unit 0 leaves the bus and comes back power-cycled: its handle waits in state 2 (commands fail
// at once), then reopens it, puts back the value set through it (unless told not to), and
// numbers on; unit 1 is not disturbed.
TEST_F(Handles, UnplugAndReturn) {
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore);
    Load(Units(2, "return_after_ms = 3000\n"));
    auto a = Open(0), b = Open(1);
    a->SetRestore(restore);
    ASSERT_TRUE(a->SetMode(0, 0) && a->SetValue(0, 2.5f));
    ASSERT_TRUE(b->SetValue(0, 1.5f));
    Sample buf[4096];
    ASSERT_GT(a->Read(buf, 4096, 1000), 0);
    const std::uint64_t seq_before = buf[0].seq;

    ASSERT_TRUE(ox::sim::Unplug(*bus_, 0));
    ASSERT_TRUE(WaitState(*a, UnitHandle::kAway));
    // What arrived before the unplug is still handed out; then reads return 0 at once.
    while (a->Read(buf, 4096, 1000) > 0) {
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(a->SetValue(0, 3.0f));
    EXPECT_EQ(a->Read(buf, 4096, 1000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);  // at once, not after a wait

    ASSERT_TRUE(WaitState(*a, UnitHandle::kOpen));
    EXPECT_EQ(a->Reconnects(), 1u);
    int n = 0;
    while (n == 0) n = a->Read(buf, 4096, 1000);
    ASSERT_GT(n, 0);
    EXPECT_GT(buf[n - 1].seq, seq_before);
    EXPECT_EQ(SetValue(0, 0), restore ? 2.5f : 0.0f);
    EXPECT_EQ(SetValue(1, 0), 1.5f);
    EXPECT_EQ(b->State(), UnitHandle::kOpen);
    EXPECT_EQ(b->Reconnects(), 0u);
    EXPECT_TRUE(a->SetValue(0, 1.0f));
  }
}

const ox::protocol::KeyInfo& KeyOf(const char* name) {
  const ox::protocol::KeyInfo* k = ox::protocol::FindKey(name);
  EXPECT_NE(k, nullptr) << name;
  return *k;
}

// A value for the first Single of a record (offset 0) whose frame would end in 0xC0 as the
// record stands otherwise, and the value the mended frame carries instead.
template <class Record, class Encode>
std::pair<float, float> ValueThatMoves(std::uint8_t command, const Record& record, Encode encode) {
  std::uint8_t bytes[Record::kSize];
  encode(record, bytes);
  for (float v = 1234.5f;; v = std::nextafter(v, INFINITY)) {
    ox::protocol::PutF32(bytes, v);
    if (ox::protocol::CheckByte(command, bytes, Record::kSize) != 0xC0) continue;
    EXPECT_TRUE(ox::protocol::MakeSendable(command, bytes, Record::kSize).Changed());
    return {v, ox::protocol::GetF32(bytes)};
  }
}

// A limit, an option and a constant written, read back and read again; the neighbours of the
// value written stay as the unit had them; a value whose frame the unit would drop goes (and
// is held) one unit in the last place away.
TEST_F(Handles, KeysRoundTrip) {
  Load(Units(1));
  auto h = Open(0);
  ox::sim::UnitSnapshot start;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &start));
  struct Case {
    const char* key;
    double value, held;
    std::uint8_t moves = 0;  // the command whose frame the value is chosen to need mending
  } cases[] = {
      {"CH1_MAX_U", 0, 0, ox::protocol::cmd::kPutLimits},
      {"I_slope1", 0, 0, ox::protocol::cmd::kPutConst},
      {"CH2_MIN_I", -123.5, -123.5},
      {"edch1stepu", 0.25, 0.25},
      {"SHOWBATT", 0, 0},
      {"cbPTSHOW", 1, 1},
      {"P_intercept", -485.25, -485.25},
      {"Uslope1", 0.1, double(0.1f)},  // rounded to a Single
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.key);
    ox::sim::UnitSnapshot unit;
    ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &unit));
    if (c.moves) {
      const auto [v, sent] = c.moves == ox::protocol::cmd::kPutLimits
                                 ? ValueThatMoves(c.moves, unit.working.limits, ox::protocol::EncodeLimits)
                                 : ValueThatMoves(c.moves, unit.working.constants, ox::protocol::EncodeConst);
      ASSERT_NE(v, sent);
      c.value = v;
      c.held = sent;
    }
    const auto& key = KeyOf(c.key);
    double held = -1;
    const auto r = h->SetKey(key, c.value, &held);
    ASSERT_TRUE(r) << r.reason();
    EXPECT_EQ(*r, c.held);
    EXPECT_EQ(held, c.held);
    const auto got = h->GetKey(key);
    ASSERT_TRUE(got) << got.reason();
    EXPECT_EQ(*got, c.held);
  }
  ox::sim::UnitSnapshot now;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &now));
  EXPECT_EQ(now.working.limits.CH2_MIN_I, -123.5f);
  EXPECT_EQ(now.working.limits.CH1_STEP_U, 0.25f);
  EXPECT_EQ(now.working.limits.CH2_MAX_I, start.working.limits.CH2_MAX_I);
  EXPECT_EQ(now.working.options, (start.working.options & ~0x04) | 0x01);
  EXPECT_EQ(now.working.constants.P_int, -485.25f);
  EXPECT_EQ(now.working.constants.U_slope[1], start.working.constants.U_slope[1]);
  EXPECT_EQ(now.working.constants.R_slope, start.working.constants.R_slope);
  EXPECT_EQ(now.saves, 0);  // working memory only
}

// What the part cannot carry is refused before anything is sent; a read-back that differs
// fails naming the key and the field, and still tells what the unit holds.
TEST_F(Handles, KeyRefusalsAndReadBackThatDiffers) {
  Load(Units(1, "flip_host = 0x63, 8\n"));
  auto h = Open(0);
  ox::sim::UnitSnapshot start;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &start));
  struct Refused {
    const char* key;
    double value;
    const char* why;
  } refused[] = {
      {"HEATER", 2, "takes 0 or 1"},
      {"CH1_MIN_U", NAN, "not NaN"},
      {"P_slope", 1e39, "cannot hold"},
  };
  for (const Refused& c : refused) {
    double held = -1;
    const auto r = h->SetKey(KeyOf(c.key), c.value, &held);
    ASSERT_FALSE(r) << c.key;
    EXPECT_NE(r.reason().find(c.key), std::string::npos) << r.reason();
    EXPECT_NE(r.reason().find(c.why), std::string::npos) << r.reason();
    EXPECT_EQ(held, -1);
  }
  ox::sim::UnitSnapshot now;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &now));
  // Nothing was sent.
  EXPECT_EQ(now.working.options, start.working.options);
  EXPECT_EQ(0, std::memcmp(&now.working.limits, &start.working.limits, sizeof now.working.limits));
  EXPECT_EQ(0, std::memcmp(&now.working.constants, &start.working.constants, sizeof now.working.constants));

  // The unit takes the first constants record with the low byte of I_int[0] changed.
  double held = -1;
  const auto r = h->SetKey(KeyOf("U_slope1"), 2.0, &held);
  ASSERT_FALSE(r);
  EXPECT_NE(r.reason().find("Verification of U_slope1 failed"), std::string::npos) << r.reason();
  EXPECT_NE(r.reason().find("for I_intercept1"), std::string::npos) << r.reason();
  EXPECT_EQ(held, 2.0);  // the key itself went
  // Nothing flips the second write: it goes through.
  ASSERT_TRUE(h->SetKey(KeyOf("U_slope1"), 3.0, &held));
}

std::array<std::uint8_t, 600> TableBytes(int seed) {
  std::array<std::uint8_t, 600> t{};
  for (int row = 0; row < 100; ++row) {
    ox::protocol::PutU16(t.data() + 2 * row, std::uint16_t(600 * row + seed));
    ox::protocol::PutF32(t.data() + 200 + 4 * row, 300.0f - 2.5f * float(row) + float(seed) / 8);
  }
  return t;
}

// The table written and read back whole; a read-back that differs names the row; a unit that
// leaves part-way is told of with the pages it now holds.
TEST_F(Handles, TableWrittenAndVerified) {
  Load(Units(1));
  auto h = Open(0);
  const auto table = TableBytes(7);
  std::array<std::uint8_t, 600> held{};
  auto r = h->SetTable(table.data(), table.data() + 200, held.data(), held.data() + 200);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(held, table);
  ox::sim::UnitSnapshot now;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &now));
  EXPECT_EQ(now.working.table.adc[99], 600 * 99 + 7);

  // Page 2 (rows 51..100 of the ADC column) reaches the unit with its first code changed.
  h.reset();
  Load(Units(1, "flip_host = 0x54, 1, 2\n"));
  h = Open(0);
  r = h->SetTable(table.data(), table.data() + 200, held.data(), held.data() + 200);
  ASSERT_FALSE(r);
  EXPECT_NE(r.reason().find("Verification of the table failed: the unit holds"), std::string::npos) << r.reason();
  EXPECT_NE(r.reason().find("for column ADC of row 1 of the table"), std::string::npos) << r.reason();
  EXPECT_NE(held, table);  // what the unit holds

  // The unit leaves the bus while the pages go (no measurement frames: only the pages count).
  h.reset();
  Load(Units(1, "frame_period_ms = 100000\nunplug_after_bytes = 300\n"));
  h = Open(0);
  held.fill(0xEE);
  r = h->SetTable(table.data(), table.data() + 200, held.data(), held.data() + 200);
  ASSERT_FALSE(r);
  EXPECT_NE(r.reason().find("of 6 of the new table; the rest are its old ones."), std::string::npos) << r.reason();
  EXPECT_EQ(held[0], 0xEE);  // nothing read back, nothing claimed
}

// The version is asked when first wanted; a unit that never answers has none, and its late
// answer is never taken for the acknowledgement a save waits for.
TEST_F(Handles, FirmwareVersion) {
  Load(Units(1, "version = Ver.3.01\n"));
  auto h = Open(0);
  EXPECT_EQ(h->Firmware(), std::optional<std::string>("3.01"));
  EXPECT_EQ(h->Firmware(), std::optional<std::string>("3.01"));

  h.reset();
  Load(Units(1, "mute = 0x48\n"));
  h = Open(0);
  EXPECT_EQ(h->Firmware(), std::nullopt);
  EXPECT_TRUE(h->GetKey(KeyOf("PTSHOW")));  // the unit still answers the rest

  // The version reply leaves after its wait has given up, while the save (never acknowledged)
  // waits.
  h.reset();
  Load(Units(1, "reply_delay_ms = 1900\nmute = 0x80\n"));
  h = Open(0);
  EXPECT_EQ(h->Firmware(), std::nullopt);
  EXPECT_FALSE(h->Save());
}

}  // namespace
