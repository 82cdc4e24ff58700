// The simulator tests' fixtures: a bus of their own with a client on it. SimTest steps time by
// hand (tests/support/manual_clock.h), so every read time-out, frame count and delay is exact;
// SimRealTimeTest runs on a scaled real clock for what only happens while the host waits
// without calling the bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "sim/bus.h"
#include "sim/sim.h"
#include "tests/support/manual_clock.h"

namespace ox::sim::test {

using Bytes = std::vector<std::uint8_t>;

template <bool kRealTime>
class SimFixture : public ::testing::Test {
 protected:
  void TearDown() override { client_.Close(); }
  void Load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(LoadScenarioText(bus_, text, &error)) << error;
  }
  UnitSnapshot Unit() {
    UnitSnapshot s;
    EXPECT_TRUE(GetUnit(bus_, 0, &s));
    return s;
  }
  const d2xx::Bridge& ft() const { return ctx_.bridge; }
  double Now() { return clock_->NowMs(); }

  // Real time runs fast, yet slow enough that a busy machine's hiccups stay small in bus time.
  std::unique_ptr<Clock> clock_ = kRealTime ? std::unique_ptr<Clock>(std::make_unique<ScaledClock>(5))
                                            : std::unique_ptr<Clock>(std::make_unique<ox::test::ManualClock>());
  Bus bus_{*clock_};
  Context ctx_{clock_.get(), d2xx::Bridge(&bus_), {}};
  Client client_{ctx_};
};

using SimTest = SimFixture<false>;
using SimRealTimeTest = SimFixture<true>;

}  // namespace ox::sim::test
