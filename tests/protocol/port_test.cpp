// The unit port on a scripted bridge: which bridge each caller takes for the unit, the bounded
// frame reader with frames split across reads at every offset, and waits that sleep instead of
// polling flat out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "protocol/commands.h"
#include "protocol/port.h"
#include "tests/protocol/step_clock.h"
#include "tests/support/scripted_backend.h"

namespace ox::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
const char* const kUnit = "CB(BOOT_S250k_I$C0$42$00$82_O0)";

TEST(FindUnit, EachCallersRuleAsATable) {
  // 45 characters before the marker: inside a full list text, cut off from a 49-character one.
  const std::string late_marker = std::string(45, 'x') + kUnit;
  const struct Case {
    const char* what;
    std::vector<test::ScriptedDevice> devices;
    const char* fail;  // a listing call that fails
    FindRule rule;
    std::vector<int> units;  // empty with bridges < 0: the count fails
    int bridges;
  } cases[] = {
      {"unit behind another bridge", {{"FT232R USB UART", "A"}, {kUnit, "B"}}, "", kUnitRule, {1}, 2},
      {"first of two units", {{kUnit, "A"}, {kUnit, "B"}}, "", kUnitRule, {0}, 2},
      {"discovery sees both", {{kUnit, "A"}, {kUnit, "B"}}, "", kDiscoveryRule, {0, 1}, 2},
      {"no unit", {{"FT232R USB UART", "A"}}, "", kUnitRule, {}, 1},
      {"lower-case marker is none", {{"cb(boot)", "A"}}, "", kUnitRule, {}, 1},
      {"by description wants only BOOT", {{"OTHER BOOT_S9600)", "A"}, {kUnit, "B"}}, "", kBootRule, {0}, 2},
      {"marker past 49 characters: full text", {{late_marker, "A"}}, "", kUnitRule, {0}, 1},
      {"marker past 49 characters: list text", {{late_marker, "A"}}, "", kDiscoveryRule, {}, 1},
      {"unreadable descriptions hold none", {{kUnit, "A"}}, "ListDescription", kUnitRule, {}, 1},
      {"count fails", {{kUnit, "A"}}, "ListCount", kUnitRule, {}, -1},
  };
  test::ScriptedBackend bus;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus.Reset();
    bus.devices = c.devices;
    if (*c.fail) bus.fail[c.fail] = d2xx::FT_IO_ERROR;
    const Result<UnitScan> scan = FindUnit(d2xx::Bridge(&bus), c.rule);
    const int first = FirstUnit(d2xx::Bridge(&bus), c.rule);
    if (c.bridges < 0) {
      EXPECT_FALSE(scan);
      EXPECT_EQ(scan.reason(), "GetFTDeviceCount - General IO Error...");
      EXPECT_EQ(first, -1);
      continue;
    }
    ASSERT_TRUE(scan);
    EXPECT_EQ(int(scan->bridges), c.bridges);
    EXPECT_EQ(scan->units, c.units);
    EXPECT_EQ(first, c.units.empty() ? -1 : c.units.front());
  }
}

TEST(OpenLine, AFailingStepClosesTheBridgeAndNamesTheCall) {
  test::ScriptedBackend bus;
  const struct Case {
    const char* fail;
    LineProfile profile;
    const char* reason;
  } cases[] = {
      {"SetTimeouts", kWindowProfile, "FT_SetTimeouts - General IO Error..."},
      {"SetLatencyTimer", kWindowProfile, ""},  // best effort for the program
      {"SetLatencyTimer", kCheckProfile, "FT_SetLatencyTimer - General IO Error..."},
      {"SetBaudRate", DescriptionProfile(250000), "SetBaudRate - General IO Error..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + " " + c.reason);
    bus.Reset();
    bus.devices = {{kUnit, "A"}};
    bus.fail[c.fail] = d2xx::FT_IO_ERROR;
    const Result<d2xx::FT_HANDLE> h = OpenLine(d2xx::Bridge(&bus), 0, c.profile);
    EXPECT_EQ(h.reason(), c.reason);
    EXPECT_EQ(bus.IsOpen(), h.ok());
    EXPECT_EQ(h.code(), h.ok() ? 0 : int(d2xx::FT_IO_ERROR));
    if (h) d2xx::Bridge(&bus).Close(*h);
  }
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.devices = {{kUnit, "A"}};
    clock.after_sleep = [this] { ++polls; };  // a wait sleeps once after each empty poll
  }
  void Open() { ASSERT_TRUE(port.Open(0, kWindowProfile)); }

  test::ScriptedBackend bus;
  oxtest::StepClock clock;
  int polls = 0;
  Context ctx{&clock, d2xx::Bridge(&bus)};
  UnitPort port{ctx};
};

TEST_F(PortTest, BoundedReaderTakesFramesSplitAcrossReadsAtEveryOffset) {
  Bytes stream;
  const Bytes payloads[] = {{0xC0, 0xDB, 1}, {}, Bytes(38, 0x11)};
  for (const Bytes& p : payloads) {
    const Bytes f = EncodeFrame(cmd::kMeasurement, p);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Open();
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    bus.rx = {Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())};
    FrameReceiver receiver;
    std::vector<Bytes> got;
    const ReadEnd end = port.ReadFrames(receiver, 1000, [&](const Frame& f) {
      got.emplace_back(f.payload, f.payload + f.length);
      return got.size() == 3;
    });
    EXPECT_EQ(end, ReadEnd::kDone);
    EXPECT_EQ(got, std::vector<Bytes>(std::begin(payloads), std::end(payloads)));
  }
  // Nothing more: the reader ends at its bound, exactly.
  FrameReceiver receiver;
  const double start = clock.NowMs();
  EXPECT_EQ(port.ReadFrames(receiver, 300, [](const Frame&) { return true; }), ReadEnd::kTimedOut);
  EXPECT_EQ(clock.NowMs() - start, 300);
}

TEST_F(PortTest, ASilentWaitSleepsBetweenPolls) {
  const struct Case {
    bool event;      // whether the backend signals received characters
    int polls;       // in a 5 s wait
  } cases[] = {{true, 5000 / int(UnitPort::kEventStepMs)}, {false, 5000 / int(UnitPort::kPollStepMs)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    if (!c.event) bus.fail["SetEventNotification"] = d2xx::FT_NOT_SUPPORTED;
    Open();
    polls = 0;
    FrameReceiver receiver;
    const double start = clock.NowMs();
    EXPECT_EQ(port.ReadFrames(receiver, 5000, [](const Frame&) { return true; }), ReadEnd::kTimedOut);
    // Every poll was followed by a sleep of the step (the scripted clock moves only by sleeps;
    // a yield would move it by 1 ms and take 5000 polls).
    EXPECT_EQ(clock.NowMs() - start, 5000);
    EXPECT_EQ(polls, c.polls);
  }
}

// The receive thread's wait: its stop request ends it at once with or without a receive event;
// bytes end it only where the backend signals them; else it sleeps one step and says so.
TEST_F(PortTest, WaitForBytesOrStop) {
  const struct Case {
    bool event;
    const char* happens;  // "stop", "bytes" or "" (before the wait)
    int fired;
    double moved_ms;
  } cases[] = {
      {true, "stop", 1, 0},   {true, "bytes", 0, 0},  {true, "", -1, UnitPort::kEventStepMs},
      {false, "stop", 1, 0},  {false, "bytes", -1, UnitPort::kPollStepMs}, {false, "", -1, UnitPort::kPollStepMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event ? "event, " : "no event, ") + c.happens);
    if (c.event) bus.fail.erase("SetEventNotification");
    else bus.fail["SetEventNotification"] = d2xx::FT_NOT_SUPPORTED;
    Open();
    Event stop;
    if (std::string(c.happens) == "stop") stop.Set();
    if (std::string(c.happens) == "bytes") bus.Push(EncodeFrame(cmd::kAck, Bytes{}));
    const double start = clock.NowMs();
    EXPECT_EQ(port.WaitForBytesOr(stop, 50), c.fired);
    EXPECT_EQ(clock.NowMs() - start, c.moved_ms);
    EXPECT_FALSE(stop.Wait(clock, 0)) << "a stop that ended the wait is taken";
  }
}

TEST(PortEvent, AByteWakesTheWaitAtOnce) {
  test::ScriptedBackend bus;
  bus.devices = {{kUnit, "A"}};
  RealClock clock;
  UnitPort port(Context{&clock, d2xx::Bridge(&bus), {}});
  ASSERT_TRUE(port.Open(0, kWindowProfile));
  std::thread unit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bus.Push(EncodeFrame(cmd::kAck, Bytes{}));
  });
  FrameReceiver receiver;
  const double start = clock.NowMs();
  EXPECT_EQ(port.ReadFrames(receiver, 5000, [](const Frame&) { return true; }), ReadEnd::kDone);
  unit.join();
  // Woken by the event, not by the next 10 ms step (generous: a loaded machine).
  EXPECT_LT(clock.NowMs() - start, 2000);
}

}  // namespace
}  // namespace ox::protocol
