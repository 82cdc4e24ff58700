// The simulator as an entry point builds it: the registered "sim" backend from the environment,
// finding its bus behind a context, the transfer faults on their own, and the device kinds
// against the scenario keys sim/README.md documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "platform/runtime.h"
#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/kind.h"
#include "sim/sim.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_backend.h"

namespace ox::sim {
namespace {

std::string Temp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(SimBackend, BuildsItsBusFromTheEnvironment) {
  const std::string two = Temp("ordavex_two.ini", "[device]\n[device]\nkind = bridge\n");
  const std::string bad = Temp("ordavex_bad.ini", "[device]\nstatus = 300\n");
  const struct {
    const char* what;
    std::string config;
    int devices;
  } cases[] = {
      {"no scenario: one unit", "", 1},
      {"the scenario's devices", two, 2},
      {"a scenario with an error: empty", bad, 0},
      {"a file that cannot be read: empty", "/nonexistent/scenario.ini", 0},
  };
  for (const auto& c : cases) {
    test::ManualClock clock;
    Environment env;
    env.backend = "sim";
    env.sim_config = c.config;
    Runtime runtime(env, clock);
    Bus* bus = BusOf(runtime.context());
    ASSERT_NE(bus, nullptr) << c.what;
    EXPECT_EQ(bus, runtime.backend()) << c.what;
    EXPECT_EQ(DeviceCount(*bus), c.devices) << c.what;
  }
  std::remove(two.c_str());
  std::remove(bad.c_str());
}

TEST(SimBackend, TracesWhereTheEnvironmentSays) {
  const std::string trace = ::testing::TempDir() + "ordavex_env_trace.txt";
  std::remove(trace.c_str());
  {
    test::ManualClock clock;
    Environment env;
    env.backend = "sim";
    env.sim_trace = trace;
    Runtime runtime(env, clock);
    const d2xx::Bridge& ft = runtime.context().bridge;
    d2xx::FT_HANDLE h = nullptr;
    ASSERT_EQ(ft.Open(0, &h), d2xx::FT_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(ft.Write(h, "\xC0\x48\x00\x48", 4, &written), d2xx::FT_OK);
    ft.Close(h);
  }
  std::ifstream in(trace);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_TRUE(line.ends_with(" FT5QX2AB > C0 48 00 48")) << line;
  std::remove(trace.c_str());
}

// Each bus belongs to the context that made it: a context on another backend has none, and two
// runtimes never share one.
TEST(SimBackend, ABusIsFoundOnlyBehindItsOwnContext) {
  test::ScriptedBackend scripted;
  Context other;
  other.bridge = d2xx::Bridge(&scripted);
  EXPECT_EQ(BusOf(other), nullptr);
  EXPECT_EQ(BusOf(Context{}), nullptr);

  test::ManualClock clock;
  Environment env;
  env.backend = "sim";
  Runtime a(env, clock), b(env, clock);
  ASSERT_NE(BusOf(a.context()), nullptr);
  EXPECT_NE(BusOf(a.context()), BusOf(b.context()));
  ASSERT_TRUE(Unplug(*BusOf(a.context()), 0));
  std::uint32_t n = 0;
  ASSERT_EQ(b.context().bridge.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY), d2xx::FT_OK);
  EXPECT_EQ(n, 1u);
}

TEST(Faults, DropAndUnplugCountTheBytesThatCross) {
  const std::vector<std::uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  bool leaving = false;

  Faults none;
  EXPECT_EQ(none.FromDevice(seven.data(), seven.size(), &leaving), seven);
  EXPECT_FALSE(leaving);
  EXPECT_EQ(none.FromHost(1000, &leaving), 1000u);
  EXPECT_FALSE(leaving);

  // Every third byte the device sends is lost, counted across sends.
  Faults drop(0, 3);
  EXPECT_EQ(drop.FromDevice(seven.data(), 7, &leaving), (std::vector<std::uint8_t>{1, 2, 4, 5, 7}));
  EXPECT_EQ(drop.FromDevice(seven.data(), 3, &leaving), (std::vector<std::uint8_t>{1, 3}));

  // Both directions count towards the limit; the byte that reaches it is the last to cross.
  Faults unplug(10, 0);
  EXPECT_EQ(unplug.FromHost(4, &leaving), 4u);
  EXPECT_FALSE(leaving);
  EXPECT_EQ(unplug.FromDevice(seven.data(), 5, &leaving).size(), 5u);
  EXPECT_FALSE(leaving);
  EXPECT_EQ(unplug.FromDevice(seven.data(), 7, &leaving), (std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(leaving);
  EXPECT_EQ(unplug.FromHost(3, &leaving), 0u);
  EXPECT_TRUE(leaving);
  unplug.DisarmUnplug();
  EXPECT_EQ(unplug.FromHost(3, &leaving), 3u);
  EXPECT_FALSE(leaving);

  // Dropped bytes never crossed.
  Faults both(4, 2);
  EXPECT_EQ(both.FromDevice(seven.data(), 7, &leaving), (std::vector<std::uint8_t>{1, 3, 5, 7}));
  EXPECT_TRUE(leaving);
}

// Every kind and every key a kind takes is in the scenario tables of sim/README.md.
TEST(Kinds, EveryKindAndKeyIsDocumented) {
  std::ifstream in(OX_SIM_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(Kinds().empty());
  for (const DeviceKind* kind : Kinds()) {
    EXPECT_NE(readme.find("`" + kind->name + "`"), std::string::npos) << kind->name;
    EXPECT_EQ(FindKind(kind->name), kind);
    for (const auto& [key, parse] : kind->keys) {
      EXPECT_NE(readme.find("| `" + key), std::string::npos) << kind->name << ": " << key;
      EXPECT_EQ(KindWithKey(key), kind) << key << " belongs to two kinds";
    }
  }
  EXPECT_EQ(FindKind("scope"), nullptr);
}

}  // namespace
}  // namespace ox::sim
