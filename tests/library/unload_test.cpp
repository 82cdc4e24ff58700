// Loading and unloading libordavex at run time: unloading an open library closes it (its receive
// thread is gone before its code is), it loads and opens again afterwards, a program that ends
// without closing ends cleanly (also while another thread waits for a reply), and many load
// cycles on a fast clock leave no thread, bus or trace file behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using BoolFn = std::uint8_t (*)();
using DrainFn = std::int32_t (*)(void*);

int Threads() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool Mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libordavex") != std::string::npos) return true;
  }
  return false;
}

int Descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

struct Loaded {
  void* handle = dlopen(OX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  BoolFn open = handle ? reinterpret_cast<BoolFn>(dlsym(handle, "ox_Open")) : nullptr;
  BoolFn close = handle ? reinterpret_cast<BoolFn>(dlsym(handle, "ox_Close")) : nullptr;
  DrainFn drain = handle ? reinterpret_cast<DrainFn>(dlsym(handle, "ox_GetData")) : nullptr;
  DrainFn get_const = handle ? reinterpret_cast<DrainFn>(dlsym(handle, "ox_GetEeConst")) : nullptr;
};

TEST(Unload, UnloadingAnOpenLibraryClosesItAndItLoadsAgain) {
  ASSERT_FALSE(Mapped());
  std::vector<std::uint8_t> records(1024 * 38);
  for (int round = 0; round < 2; ++round) {
    Loaded lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_EQ(lib.open(), 1) << "round " << round;
    std::int32_t n = 0;
    for (int i = 0; i < 500 && n == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      n = lib.drain(records.data());
    }
    EXPECT_GT(n, 0) << "round " << round;
    const int threads = Threads();
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Mapped()) << "round " << round;
    EXPECT_LT(Threads(), threads) << "round " << round;  // the receive thread has ended
  }
}

TEST(Unload, ProgramEndingWhileOpenExitsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Loaded lib;
        if (!lib.handle || lib.open() != 1) std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A program's own exit handler, registered before its first open, runs after the library has
// closed itself at exit; its calls must find a closed library, not freed memory.
Loaded* g_at_exit = nullptr;

void CallAfterTheLibraryClosedItself() {
  std::vector<std::uint8_t> records(1024 * 38);
  const bool ok = g_at_exit->close() == 1 && g_at_exit->drain(records.data()) == 0 && g_at_exit->open() == 0 &&
                  g_at_exit->close() == 1;
  std::_Exit(ok ? 0 : 4);
}

TEST(Unload, CallsFromAnExitHandlerAfterTheLibraryClosedItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Loaded lib;
        if (!lib.handle) std::_Exit(3);
        g_at_exit = &lib;
        std::atexit(CallAfterTheLibraryClosedItself);
        if (lib.open() != 1) std::_Exit(3);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A measurement program that ends (exit) while another of its threads waits for a reply: the
// library's exit handling must not free the device under that wait. The program's own exit
// handler, registered before the library's, joins that thread once the library has closed.
std::thread* g_waiting = nullptr;

TEST(Unload, ProgramEndingWhileAnotherThreadWaitsForAReply) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ORDAVEX_SIM_CONFIG", OX_SILENT_SCENARIO, 1);  // every wait runs its whole poll
        static Loaded lib;
        if (!lib.handle) std::_Exit(3);
        std::atexit([] {
          if (g_waiting) g_waiting->join();
        });
        if (lib.open() != 1) std::_Exit(3);
        static std::uint8_t constants[96];
        g_waiting = new std::thread([] { lib.get_const(constants); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// On a fast clock (ORDAVEX_TIME_SCALE=1000; 250 in the sanitizer builds, whose slower simulated
// bus cannot stream that fast) a close used to give up on its receive thread after
// one real millisecond: the library then kept its simulated bus (and its wire trace file) for
// that thread, and unloading it could leave the thread running in unmapped code.
TEST(Unload, LoadCyclesOnAFastClockLeaveNothingBehind) {
  char trace[] = "/tmp/ordavex-unload-trace-XXXXXX";
  const int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    const char* name;
    const char* scenario;  // nullptr: the standard unit, a frame every 20 ms
    bool traced;
  } cases[] = {
      {"a streaming unit", nullptr, false},
      {"a calm unit, traced", OX_CALM_SCENARIO, true},
  };
  setenv("ORDAVEX_TIME_SCALE", OX_FAST_TIME_SCALE, 1);
  std::vector<std::uint8_t> records(1024 * 38);
  for (const Case& c : cases) {
    if (c.scenario) setenv("ORDAVEX_SIM_CONFIG", c.scenario, 1);
    if (c.traced) setenv("ORDAVEX_SIM_TRACE", trace, 1);
    int descriptors = -1, threads = -1;
    for (int round = 0; round < 30; ++round) {
      Loaded lib;
      ASSERT_NE(lib.handle, nullptr) << dlerror();
      ASSERT_EQ(lib.open(), 1) << c.name << ", round " << round;
      lib.drain(records.data());
      if (round % 2 == 0) {
        EXPECT_EQ(lib.close(), 1);  // odd rounds leave the closing to the unload
      }
      ASSERT_EQ(dlclose(lib.handle), 0);
      if (round == 0) {
        descriptors = Descriptors();
        threads = Threads();
      }
      EXPECT_EQ(Descriptors(), descriptors) << c.name << ", round " << round;
      EXPECT_EQ(Threads(), threads) << c.name << ", round " << round;
    }
    unsetenv("ORDAVEX_SIM_CONFIG");
    unsetenv("ORDAVEX_SIM_TRACE");
  }
  setenv("ORDAVEX_TIME_SCALE", "10", 1);
  std::remove(trace);
}

}  // namespace
