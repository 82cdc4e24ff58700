// How an entry point turns the environment into a context: the ORDAVEX_* variables read in one
// place, and a Runtime whose clock and backend follow them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "tests/support/scripted_backend.h"

namespace ox {
namespace {

// Sets the variables of one case and restores them afterwards.
class Variables {
 public:
  explicit Variables(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~Variables() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"ORDAVEX_BACKEND", "ORDAVEX_SIM_CONFIG", "ORDAVEX_SIM_TRACE",
                                           "ORDAVEX_TIME_SCALE", "ORDAVEX_CONFIG_DIR"};
};

TEST(Environment, ReadsEachVariableAndKeepsDefaultsForTheRest) {
  {
    Variables v({});
    const Environment env = ReadEnvironment();
    EXPECT_EQ(env.backend, "ftdi");
    EXPECT_EQ(env.sim_config, "");
    EXPECT_EQ(env.sim_trace, "");
    EXPECT_EQ(env.time_scale, 1);
    EXPECT_EQ(env.config_dir, "");
  }
  {
    Variables v({{"ORDAVEX_BACKEND", "sim"},
                 {"ORDAVEX_SIM_CONFIG", "/tmp/s.ini"},
                 {"ORDAVEX_SIM_TRACE", "/tmp/t.txt"},
                 {"ORDAVEX_TIME_SCALE", "20"},
                 {"ORDAVEX_CONFIG_DIR", "/tmp/cfg"}});
    const Environment env = ReadEnvironment();
    EXPECT_EQ(env.backend, "sim");
    EXPECT_EQ(env.sim_config, "/tmp/s.ini");
    EXPECT_EQ(env.sim_trace, "/tmp/t.txt");
    EXPECT_EQ(env.time_scale, 20);
    EXPECT_EQ(env.config_dir, "/tmp/cfg");
  }
  for (const char* scale : {"0", "-3", "fast", ""}) {
    Variables v({{"ORDAVEX_TIME_SCALE", scale}, {"ORDAVEX_BACKEND", ""}});
    EXPECT_EQ(ReadEnvironment().time_scale, 1) << scale;
    EXPECT_EQ(ReadEnvironment().backend, "ftdi");
  }
}

// A backend registered for this test, remembering what its factory was given.
Clock* g_given_clock = nullptr;
std::string g_given_config;
std::unique_ptr<d2xx::Backend> MakeScripted(Clock& clock, const Environment& env) {
  g_given_clock = &clock;
  g_given_config = env.sim_config;
  auto b = std::make_unique<test::ScriptedBackend>();
  b->devices = {{"scripted", "S1"}};
  return b;
}

TEST(Runtime, BuildsTheNamedBackendOnItsClock) {
  d2xx::RegisterBackend("runtime-test", &MakeScripted);
  EXPECT_TRUE(d2xx::HasBackend("runtime-test"));
  Environment env;
  env.backend = "runtime-test";
  env.sim_config = "given.ini";
  env.time_scale = 8;
  Runtime runtime(env);
  const Context& ctx = runtime.context();
  ASSERT_NE(runtime.backend(), nullptr);
  EXPECT_EQ(ctx.bridge.backend(), runtime.backend());
  EXPECT_EQ(g_given_clock, ctx.clock);
  EXPECT_EQ(g_given_config, "given.ini");
  auto* scaled = dynamic_cast<ScaledClock*>(ctx.clock);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->factor(), 8);
  std::uint32_t n = 0;
  ASSERT_EQ(ctx.bridge.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY), d2xx::FT_OK);
  EXPECT_EQ(n, 1u);

  EXPECT_FALSE(runtime.context().Stopped());  // nothing stops an entry point's waits early

  // Unscaled time is the real clock; a clock of the caller's is used as it is.
  env.time_scale = 1;
  EXPECT_NE(dynamic_cast<RealClock*>(Runtime(env).context().clock), nullptr);
  RealClock own;
  EXPECT_EQ(Runtime(env, own).context().clock, &own);
}

TEST(Runtime, AnUnknownBackendAnswersNotSupported) {
  Environment env;
  env.backend = "no-such-backend";
  EXPECT_FALSE(d2xx::HasBackend(env.backend));
  Runtime runtime(env);
  EXPECT_EQ(runtime.backend(), nullptr);
  std::uint32_t n = 0;
  EXPECT_EQ(runtime.context().bridge.ListDevices(&n, nullptr, d2xx::FT_LIST_NUMBER_ONLY), d2xx::FT_NOT_SUPPORTED);
}

}  // namespace
}  // namespace ox
