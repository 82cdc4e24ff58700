// The library's unit logic against a scripted bridge: which bridge it opens, how bytes are split
// across reads, what the receive thread makes of odd frames, the record queue's limit, write
// failures, a receive thread that hangs inside the driver when the library closes, and a close
// from another thread while a command runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "library/device.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/environment.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"
#include "tests/support/scripted_backend.h"

namespace ox::library {
namespace {

using test::ScriptedBackend;
using Bytes = ScriptedBackend::Bytes;
namespace cmd = protocol::cmd;

Bytes Frame(std::uint8_t command, const Bytes& payload) { return protocol::EncodeFrame(command, payload); }

Bytes Record(float i1, std::uint16_t batp, std::uint8_t status, std::uint8_t bberror) {
  protocol::TMeasData m;
  m.I1 = i1;
  m.U1 = -2.0f;  // 00 00 00 C0: an escaped byte inside the frame
  m.R = 1.5e-38f;
  m.BATP = batp;
  m.BATN = 0xDBC0;  // both special bytes in one field
  m.HEATER = 3.25f;
  m.STATUS = status;
  m.BBERROR = bberror;
  Bytes out(protocol::TMeasData::kSize);
  protocol::EncodeMeas(m, out.data());
  return out;
}

template <class Pred>
bool WaitFor(Pred pred, int real_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The device's clock, scaled, and counting what the caller asks to sleep: the library's pauses
// and polls are then checked exactly, whatever the load on the machine.
class CountingClock final : public Clock {
 public:
  double NowMs() override { return inner_.NowMs(); }
  void SleepMs(double ms) override {
    {
      std::lock_guard l(m_);
      slept_ += ms;
      longest_ = std::max(longest_, ms);
    }
    inner_.SleepMs(ms);
  }
  double ToRealMs(double ms) override { return inner_.ToRealMs(ms); }
  // Milliseconds of sleep asked for since the last call.
  double TakeSlept() {
    std::lock_guard l(m_);
    return std::exchange(slept_, 0.0);
  }
  // The longest single sleep since the last call.
  double TakeLongest() {
    std::lock_guard l(m_);
    return std::exchange(longest_, 0.0);
  }

 private:
  // The scale CTest sets (ORDAVEX_TIME_SCALE); ten times faster when none is set.
  static double Scale() {
    const double f = ReadEnvironment().time_scale;
    return f != 1 ? f : 10;
  }
  ScaledClock inner_{Scale()};
  std::mutex m_;
  double slept_ = 0;
  double longest_ = 0;
};

class DeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Context ctx;
    ctx.clock = &clock_;
    ctx.bridge = d2xx::Bridge(&bridge_);
    device_ = new Device(ctx);
  }
  static void TearDownTestSuite() {
    bridge_.HangReads(false);
    delete device_;
  }

  void SetUp() override {
    bridge().Reset();
    bridge().SetDevices({{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FT5QX2AB"}});
    OpenAndSettle();
    dev().GetData(drain_.data(), false);  // nothing may leak from an earlier test
  }
  void TearDown() override {
    bridge().HangReads(false);
    dev().Close();
  }

  // Opens and waits until the receive thread has purged, so nothing pushed later is purged.
  void OpenAndSettle() {
    const int purges = bridge().Count("Purge");
    ASSERT_TRUE(dev().Open());
    ASSERT_TRUE(WaitFor([&] { return bridge().Count("Purge") > purges; }));
  }
  // Waits until every pushed chunk has been read and dispatched.
  void Settle() {
    ASSERT_TRUE(WaitFor([&] { return bridge().Drained(); }));
    // The last read is dispatched under the session's gate; a close and reopen would be heavier,
    // so give the thread a moment beyond the read.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static double Now() { return clock_.NowMs(); }

  static ScriptedBackend& bridge() { return bridge_; }
  static Device& dev() { return *device_; }

  static inline CountingClock clock_;
  static inline ScriptedBackend bridge_;
  static inline Device* device_ = nullptr;
  std::array<std::uint8_t, kQueueRecords * kMeasSize> drain_{};
};

TEST_F(DeviceTest, FrameSplitAtAnyOffsetDecodesAsOneReadWhole) {
  const Bytes rec = Record(1.0f, 0x1234, 0x85, 7);
  const Bytes wire = Frame(cmd::kMeasurement, rec);
  ASSERT_GT(wire.size(), rec.size() + 3);  // escapes present
  std::vector<std::vector<Bytes>> splits;
  for (std::size_t k = 1; k < wire.size(); ++k) splits.push_back({Bytes(wire.begin(), wire.begin() + k), Bytes(wire.begin() + k, wire.end())});
  std::vector<Bytes> bytewise;
  for (auto b : wire) bytewise.push_back({b});
  splits.push_back(bytewise);
  for (std::size_t i = 0; i < splits.size(); ++i) {
    for (const auto& chunk : splits[i]) bridge().Push(chunk);
    ASSERT_TRUE(WaitFor([&] { return dev().QueuedRecords() == 1; })) << "split " << i;
    ASSERT_EQ(dev().GetData(drain_.data(), false), 1);
    EXPECT_EQ(Bytes(drain_.begin(), drain_.begin() + kMeasSize), rec) << "split " << i;
  }
}

TEST_F(DeviceTest, GarbageAndFramesShorterThanTheirRecordQueueNothing) {
  const Bytes good = Record(2.0f, 1, 0x80, 0);
  Bytes garbage;
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<std::uint8_t>((i * 37) % 256 == 0xC0 ? 0 : (i * 37) % 256));
  bridge().Push(garbage);                                        // noise, never a start byte
  bridge().Push(Frame(cmd::kMeasurement, Bytes(10, 0x11)));      // a record cut short
  bridge().Push({0xC0, cmd::kMeasurement, 38, 1, 2, 3});         // stops mid-frame...
  bridge().Push(Frame(cmd::kMeasurement, good));                 // ...and the next start wins
  Settle();
  ASSERT_EQ(dev().GetData(drain_.data(), false), 1);
  EXPECT_EQ(Bytes(drain_.begin(), drain_.begin() + kMeasSize), good);
  EXPECT_EQ(dev().GetData(drain_.data(), false), 0);  // a second drain finds nothing
}

TEST_F(DeviceTest, LabviewDrainReversesEveryNumberAndKeepsTheStatusBytes) {
  const Bytes rec = Record(1.0f, 0x1234, 0x85, 7);
  bridge().Push(Frame(cmd::kMeasurement, rec));
  ASSERT_TRUE(WaitFor([&] { return dev().QueuedRecords() == 1; }));
  ASSERT_EQ(dev().GetData(drain_.data(), true), 1);
  const Bytes head(drain_.begin(), drain_.begin() + 4);
  EXPECT_EQ(head, (Bytes{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(drain_[28], 0x12);
  EXPECT_EQ(drain_[29], 0x34);
  EXPECT_EQ(drain_[36], 0x85);
  EXPECT_EQ(drain_[37], 7);
  for (int field = 0; field < 10; ++field) {  // the other numbers, reversed in place
    const int off = field < 7 ? 4 * field : field == 7 ? 28 : field == 8 ? 30 : 32;
    const int n = (field == 7 || field == 8) ? 2 : 4;
    for (int b = 0; b < n; ++b) EXPECT_EQ(drain_[off + b], rec[off + n - 1 - b]) << "field " << field;
  }
}

TEST_F(DeviceTest, FullQueueDropsFurtherRecordsAndKeepsThemAcrossReopen) {
  Bytes burst;
  for (int i = 0; i <= kQueueRecords; ++i) {  // one record too many
    const Bytes f = Frame(cmd::kMeasurement, Record(float(i), std::uint16_t(i), 0x80, 0));
    if (burst.size() + f.size() > kReadChunk) {
      bridge().Push(burst);
      burst.clear();
    }
    burst.insert(burst.end(), f.begin(), f.end());
  }
  bridge().Push(burst);
  ASSERT_TRUE(WaitFor([&] { return bridge().Drained(); }));
  dev().Close();  // the thread has ended: everything read has been dispatched
  EXPECT_EQ(dev().GetData(drain_.data(), false), 0);  // closed: nothing handed out
  OpenAndSettle();
  ASSERT_EQ(dev().GetData(drain_.data(), false), kQueueRecords);
  for (int i = 0; i < kQueueRecords; ++i) {
    ASSERT_EQ(protocol::GetU16(drain_.data() + i * kMeasSize + 28), i) << "arrival order";
  }
}

TEST_F(DeviceTest, ReplyFramesAndWhatTheyAnswer) {
  // Which reply, arriving after the request was written, ends each wait successfully.
  const Bytes consts = [] {
    Bytes c(kConstSize);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::uint8_t(i + 1);
    return c;
  }();
  struct Case {
    const char* name;
    Bytes reply;
    bool save_ok;   // as the answer to 's'
    bool const_ok;  // as the answer to 'C'
  } cases[] = {
      {"acknowledgement", Frame(cmd::kAck, {}), true, false},
      {"unknown letter", Frame(0x99, Bytes(52, 0)), true, false},
      // Replies the handle API asks for have flags of their own: late, they never pass for an
      // acknowledgement.
      {"limits", Frame(cmd::kGetLimits, Bytes(52, 0)), false, false},
      {"options", Frame(cmd::kGetOptions, Bytes(1, 7)), false, false},
      {"version", Frame(cmd::kVersion, {'V', 'e', 'r', '.', '2', '.', '2', '5'}), false, false},
      {"measurement", Frame(cmd::kMeasurement, Record(1, 1, 1, 1)), false, false},
      {"constants", Frame(cmd::kGetConst, consts), false, true},
      {"constants cut short", Frame(cmd::kGetConst, Bytes(5, 0xEE)), false, false},
      {"page", Frame(cmd::kGetPage, Bytes(100, 3)), false, false},
  };
  for (const Case& c : cases) {
    bridge().OnWrite([&](const Bytes&) { bridge().Push(c.reply); });
    EXPECT_EQ(dev().SaveEeConst(), c.save_ok) << c.name;
    // A reply ends the poll early; without one it gives up after 202 sleeps of 10 ms.
    const double save_slept = clock_.TakeSlept();
    if (c.save_ok) EXPECT_LT(save_slept, 2020) << c.name;
    else EXPECT_EQ(save_slept, 2020) << c.name;
    std::array<std::uint8_t, kConstSize> out;
    out.fill(0xAB);
    EXPECT_EQ(dev().GetEeConst(out.data()), c.const_ok) << c.name;
    if (c.const_ok) {
      EXPECT_EQ(Bytes(out.begin(), out.end()), consts) << c.name;
      EXPECT_LT(clock_.TakeSlept(), 2020) << c.name;
    } else {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0xAB; })) << c.name;
      EXPECT_EQ(clock_.TakeSlept(), 2020) << c.name;
    }
  }
}

TEST_F(DeviceTest, RepliesLeftFromEarlierAnswerNoNewRequest) {
  // Replies that arrived unasked (or after their wait gave up) raise their flags; each request
  // clears its own before it goes out, so a silent unit still costs the whole poll.
  bridge().Push(Frame(cmd::kAck, {}));
  bridge().Push(Frame(cmd::kGetConst, Bytes(kConstSize, 0x33)));
  bridge().Push(Frame(cmd::kGetPage, Bytes(kPageSize, 0x44)));
  Settle();
  clock_.TakeSlept();
  std::array<std::uint8_t, 600> buf;
  buf.fill(0xAB);
  EXPECT_FALSE(dev().SaveEeConst());
  EXPECT_EQ(clock_.TakeSlept(), 2020);
  EXPECT_FALSE(dev().GetEeConst(buf.data()));
  EXPECT_EQ(clock_.TakeSlept(), 2020);
  EXPECT_FALSE(dev().GetEeTable(buf.data(), buf.data() + 200));
  EXPECT_EQ(clock_.TakeSlept(), 2020);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](auto b) { return b == 0xAB; }));
}

TEST_F(DeviceTest, TableReadStopsAtTheFirstPageWithoutReply) {
  // Pages answer with their number in every byte; page `missing` never answers.
  for (int missing : {0, 1, 2, 5}) {
    int requests = 0;
    bridge().OnWrite([&](const Bytes& w) {
      if (w.size() < 4 || w[1] != cmd::kGetPage) return;
      ++requests;
      if (w[3] != missing) bridge().Push(Frame(cmd::kGetPage, Bytes(kPageSize, std::uint8_t(0x10 + w[3]))));
    });
    std::array<std::uint8_t, 200> adc;
    std::array<std::uint8_t, 400> temp;
    adc.fill(0xAB);
    temp.fill(0xAB);
    clock_.TakeSlept();
    clock_.TakeLongest();
    EXPECT_FALSE(dev().GetEeTable(adc.data(), temp.data())) << missing;
    EXPECT_EQ(requests, missing + 1) << "no request after the missing page";
    // The missing page's whole bound, and no pause between pages: every sleep is one poll.
    EXPECT_GE(clock_.TakeSlept(), 2020) << missing;
    EXPECT_EQ(clock_.TakeLongest(), 10) << missing;
    for (int page = 0; page < 6; ++page) {
      const std::uint8_t* at = page < 2 ? adc.data() + page * kPageSize : temp.data() + (page - 2) * kPageSize;
      const std::uint8_t want = page < missing ? std::uint8_t(0x10 + page) : 0xAB;
      EXPECT_TRUE(std::all_of(at, at + kPageSize, [&](auto b) { return b == want; }))
          << "missing " << missing << ", page " << page;
    }
  }
  bridge().OnWrite(nullptr);
}

TEST_F(DeviceTest, FailedWriteReturnsAtOnceWithoutWaitOrPause) {
  bridge().SetFailure("Write", d2xx::FT_IO_ERROR);
  std::uint8_t buf[600] = {};
  clock_.TakeSlept();
  EXPECT_FALSE(dev().GetEeConst(buf));
  EXPECT_FALSE(dev().SaveEeConst());
  EXPECT_FALSE(dev().GetEeTable(buf, buf + 200));
  EXPECT_FALSE(dev().PutEeTable(buf, buf + 200));
  EXPECT_FALSE(dev().Value(2, 1.5f));
  EXPECT_FALSE(dev().Short(0, 1));
  EXPECT_FALSE(dev().Mode(1, 1));
  EXPECT_FALSE(dev().PutData(buf));
  EXPECT_FALSE(dev().PutEeConst(buf));
  EXPECT_EQ(clock_.TakeSlept(), 0);
}

TEST_F(DeviceTest, PausesAfterCommandsThatHaveNoReply) {
  std::uint8_t buf[600] = {};
  struct Case {
    const char* name;
    bool (*call)(Device&, std::uint8_t*);
    double pause_ms;
  } cases[] = {
      {"Value", [](Device& d, std::uint8_t*) { return d.Value(2, 1.5f); }, 200},
      {"Short", [](Device& d, std::uint8_t*) { return d.Short(1, 1); }, 200},
      {"Mode", [](Device& d, std::uint8_t*) { return d.Mode(1, 0); }, 200},
      {"PutEeTable", [](Device& d, std::uint8_t* b) { return d.PutEeTable(b, b + 200); }, 6 * 500},
      {"PutData", [](Device& d, std::uint8_t* b) { return d.PutData(b); }, 0},
      {"PutEeConst", [](Device& d, std::uint8_t* b) { return d.PutEeConst(b); }, 0},
  };
  clock_.TakeSlept();
  for (const Case& c : cases) {
    EXPECT_TRUE(c.call(dev(), buf)) << c.name;
    EXPECT_EQ(clock_.TakeSlept(), c.pause_ms) << c.name;
  }
}

// Every write export, with callers' bytes chosen so that their frame would end in 0xC0: what goes
// on the wire never does, the caller's buffer stays as it was, and a frame that cannot be mended
// (its only Single infinite) is not sent and the call says so.
TEST_F(DeviceTest, WritesNeverSendAFrameEndingInC0AndLeaveTheCallersBytes) {
  std::vector<Bytes> frames;
  std::mutex m;
  bridge().OnWrite([&](const Bytes& f) {
    std::lock_guard l(m);
    frames.push_back(f);
  });
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    std::uint8_t command;
    std::size_t size;  // the caller's bytes (a table: both columns)
    std::function<bool(Device&, std::uint8_t*)> call;
  } cases[] = {
      {"PutEeConst", cmd::kPutConst, kConstSize, [](Device& d, std::uint8_t* b) { return d.PutEeConst(b); }},
      {"PutData", cmd::kConfig, kConfigSize, [](Device& d, std::uint8_t* b) { return d.PutData(b); }},
      {"PutEeTable", cmd::kPutPage, 600, [](Device& d, std::uint8_t* b) { return d.PutEeTable(b, b + 200); }},
      {"Value", cmd::kValue, 5,
       [](Device& d, std::uint8_t* b) { return d.Value(b[0], protocol::GetF32(b + 1)); }},
      {"Mode", cmd::kMode, 2, [](Device& d, std::uint8_t* b) { return d.Mode(b[0], b[1]); }},
      {"Short", cmd::kShort, 2, [](Device& d, std::uint8_t* b) { return d.Short(b[0], b[1]); }},
  };
  for (const Case& c : cases) {
    const int rounds = c.command == cmd::kPutPage ? 3 : 20;
    for (int round = 0; round < rounds; ++round) {
      // Whole Singles first (room up to the next multiple of four), then cut to the caller's size.
      std::vector<std::uint8_t> given((c.size + 3) / 4 * 4);
      for (std::size_t i = 0; i < given.size(); i += 4) protocol::PutF32(given.data() + i, float(rng() % 100000) / 7.0f);
      given.resize(c.size);
      if (c.command == cmd::kMode || c.command == cmd::kShort) given = {std::uint8_t(rng() & 1), 1};
      // The last byte before the check (a table: page 0's last) chosen so the frame ends in 0xC0.
      const std::size_t last = c.command == cmd::kPutPage ? 99 : c.size - 1;
      std::vector<std::uint8_t> payload;
      if (c.command == cmd::kPutPage) payload.push_back(0);
      payload.insert(payload.end(), given.begin(), given.begin() + std::ptrdiff_t(last + 1));
      for (int v = 0; v < 256; ++v) {
        payload.back() = std::uint8_t(v);
        if (protocol::CheckByte(c.command, payload.data(), std::uint8_t(payload.size())) == 0xC0) break;
      }
      given[last] = payload.back();
      const std::vector<std::uint8_t> before = given;
      frames.clear();
      EXPECT_TRUE(c.call(dev(), given.data())) << c.name;
      EXPECT_EQ(given, before) << c.name;
      std::lock_guard l(m);
      ASSERT_FALSE(frames.empty()) << c.name;
      for (const auto& f : frames) EXPECT_NE(f.back(), 0xC0) << c.name;
    }
  }
  // 'V' with an infinity whose frame ends in 0xC0: nothing can move.
  std::uint8_t payload[5];
  protocol::PutF32(payload + 1, INFINITY);
  payload[0] = 0;
  payload[0] = std::uint8_t(protocol::CheckByte(cmd::kValue, payload, 5) ^ 0xC0);
  frames.clear();
  EXPECT_FALSE(dev().Value(payload[0], INFINITY));
  EXPECT_TRUE(frames.empty());
  bridge().OnWrite(nullptr);
}

TEST_F(DeviceTest, RefusedLineSettingClosesTheBridge) {
  dev().Close();
  bridge().SetFailure("SetBaudRate", d2xx::FT_INVALID_BAUD_RATE);
  EXPECT_FALSE(dev().Open());
  EXPECT_FALSE(dev().IsOpen());
  EXPECT_FALSE(bridge().IsOpen());
  const int writes = bridge().Count("Write");
  EXPECT_FALSE(dev().Value(0, 1));
  EXPECT_EQ(bridge().Count("Write"), writes);
  bridge().SetFailure("SetBaudRate", d2xx::FT_OK);
  OpenAndSettle();
}

TEST_F(DeviceTest, ReplyToACommandSentRightAfterOpenIsNotPurged) {
  dev().Close();
  bridge().SlowPurge(true);
  ASSERT_TRUE(dev().Open());
  bridge().OnWrite([&](const Bytes&) { bridge().Push(Frame(cmd::kAck, {})); });
  EXPECT_TRUE(dev().SaveEeConst());
}

TEST_F(DeviceTest, ThreadHangingInTheDriverOutlivesCloseSafely) {
  bridge().HangReads(true);
  bridge().Push(Frame(cmd::kMeasurement, Record(9, 9, 0x80, 0)));
  ASSERT_TRUE(WaitFor([&] { return bridge().InRead(); }));
  const double t0 = Now();
  EXPECT_TRUE(dev().Close());
  EXPECT_GE(Now() - t0, 1000);
  EXPECT_LT(Now() - t0, 4000);  // bounded (generously: the machine may be busy)
  EXPECT_FALSE(dev().IsOpen());
  EXPECT_TRUE(bridge().IsOpen());  // still held by the hanging thread

  // While the old thread holds the bridge a new open fails within its bound, and works once
  // the driver lets go; the late read's record goes nowhere.
  EXPECT_FALSE(dev().Open());
  bridge().HangReads(false);
  ASSERT_TRUE(WaitFor([&] { return !bridge().IsOpen(); }));
  OpenAndSettle();
  EXPECT_EQ(dev().QueuedRecords(), 0);
  bridge().Push(Frame(cmd::kMeasurement, Record(5, 5, 0x80, 0)));
  ASSERT_TRUE(WaitFor([&] { return dev().QueuedRecords() == 1; }));
}

TEST_F(DeviceTest, OpensTheFirstBridgeThatCarriesTheUnitsMarkerElseBridgeZero) {
  const std::string unit = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
  struct Case {
    const char* name;
    std::vector<test::ScriptedDevice> devices;
    int opened;
  } cases[] = {
      {"a plain bridge before the unit", {{"FT232R USB UART", "A1"}, {unit, "FT5QX2AB"}}, 1},
      {"the unit alone", {{unit, "FT5QX2AB"}}, 0},
      {"an unmarked unit alone", {{"FT232R USB UART", "FT5QX2AB"}}, 0},
      {"two units: the first", {{"USB Programator", "P1"}, {unit, "U1"}, {unit, "U2"}}, 1},
      {"the marker inside the text", {{"FT232R USB UART", "A1"}, {"x " + unit, "U1"}}, 1},
      {"BOOT alone is not the marker", {{"USB BOOT", "A1"}, {"FT232R USB UART", "A2"}}, 0},
  };
  for (const Case& c : cases) {
    dev().Close();
    bridge().SetDevices(c.devices);
    const std::string want = "Open(" + std::to_string(c.opened) + ")";
    const int before = bridge().Count(want);
    ASSERT_TRUE(dev().Open()) << c.name;
    EXPECT_EQ(bridge().Count(want), before + 1) << c.name;
  }
  // A listing that fails leaves the Part's device 0.
  dev().Close();
  bridge().SetDevices({{"FT232R USB UART", "A1"}, {unit, "U1"}});
  bridge().SetFailure("ListCount", d2xx::FT_IO_ERROR);
  const int before = bridge().Count("Open(0)");
  ASSERT_TRUE(dev().Open());
  EXPECT_EQ(bridge().Count("Open(0)"), before + 1);
  bridge().SetFailure("ListCount", d2xx::FT_OK);
}

// A stop button closes the library from another thread while a command runs: the command sends
// nothing more, neither through the closed bridge nor through one opened again meanwhile, and
// returns false soon (a reply wait stops at its next poll).
TEST_F(DeviceTest, CloseFromAnotherThreadEndsTheCommandInFlight) {
  std::array<std::uint8_t, 600> buf{};
  struct Case {
    const char* name;
    bool (*call)(Device&, std::uint8_t*);
    bool reopen;  // opened again right after the close
  } cases[] = {
      {"PutEeTable, closed", [](Device& d, std::uint8_t* b) { return d.PutEeTable(b, b + 200); }, false},
      {"PutEeTable, closed and reopened", [](Device& d, std::uint8_t* b) { return d.PutEeTable(b, b + 200); }, true},
      {"GetEeTable, closed", [](Device& d, std::uint8_t* b) { return d.GetEeTable(b, b + 200); }, false},
      {"GetEeTable, closed and reopened", [](Device& d, std::uint8_t* b) { return d.GetEeTable(b, b + 200); }, true},
      {"GetEeConst, closed and reopened", [](Device& d, std::uint8_t* b) { return d.GetEeConst(b); }, true},
      {"SaveEeConst, closed", [](Device& d, std::uint8_t*) { return d.SaveEeConst(); }, false},
      {"Value, closed", [](Device& d, std::uint8_t*) { return d.Value(0, 1); }, false},
  };
  for (const Case& c : cases) {
    // Every page but the first is answered, so a table read is still waiting when the close comes.
    bridge().OnWrite([&](const Bytes& w) {
      if (w.size() >= 4 && w[1] == cmd::kGetPage && w[3] != 0) bridge().Push(Frame(cmd::kGetPage, Bytes(kPageSize, 1)));
    });
    const int writes = bridge().Count("Write");
    auto result = std::async(std::launch::async, [&] { return c.call(dev(), buf.data()); });
    ASSERT_TRUE(WaitFor([&] { return bridge().Count("Write") > writes; })) << c.name;
    const double t0 = Now();
    dev().Close();
    const int after_close = bridge().Count("Write");
    if (c.reopen) OpenAndSettle();
    EXPECT_FALSE(result.get()) << c.name;
    EXPECT_LT(Now() - t0, 1000) << c.name << ": stops at its next pause or poll, not at its bound";
    EXPECT_EQ(bridge().Count("Write"), after_close) << c.name << ": nothing sent after the close";
    bridge().OnWrite(nullptr);
    if (!c.reopen) OpenAndSettle();
  }
}

// On a fast clock (ORDAVEX_TIME_SCALE=1000) the 1000 ms stop wait is one real millisecond, less
// than a busy driver may hold the receive thread; the bridge must still be let go before the
// next open, or that open fails.
TEST(DeviceFastClock, CloseWaitsForAReadThatTakesRealTime) {
  ScaledClock clock(1000);
  test::ScriptedBackend bridge;
  bridge.SetDevices({{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FT5QX2AB"}});
  Context ctx;
  ctx.clock = &clock;
  ctx.bridge = d2xx::Bridge(&bridge);
  Device device(ctx);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(device.Open()) << "round " << round;
    bridge.HangReads(true);
    bridge.Push(Frame(cmd::kMeasurement, Record(1, 1, 0x80, 0)));
    ASSERT_TRUE(WaitFor([&] { return bridge.InRead(); }));
    // The driver returns 30 real ms later: slow, not stuck.
    std::thread driver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      bridge.HangReads(false);
    });
    EXPECT_TRUE(device.Close());
    EXPECT_FALSE(bridge.IsOpen()) << "round " << round << ": the close let go of the bridge";
    driver.join();
  }
  EXPECT_TRUE(device.Release());
}

}  // namespace
}  // namespace ox::library
