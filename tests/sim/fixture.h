// The simulator tests' fixture: a fast scaled clock, the sim backend and a fresh scenario.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client.h"
#include "platform/clock.h"
#include "sim/sim.h"

namespace ox::sim::test {

using Bytes = std::vector<std::uint8_t>;

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ox::SetClock(&clock_);
    ASSERT_TRUE(ox::d2xx::SelectBackend("sim"));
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
  // Fast, yet slow enough that a busy machine's scheduling hiccups stay small in bus time.
  ox::ScaledClock clock_{5};
  Client client_;
};

}  // namespace ox::sim::test
