// Loading and unloading libordavex at run time: unloading an open library closes it (its receive
// thread is gone before its code is), it loads and opens again afterwards, and a program that
// ends without closing ends cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

struct Loaded {
  void* handle = dlopen(OX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  BoolFn open = handle ? reinterpret_cast<BoolFn>(dlsym(handle, "ox_Open")) : nullptr;
  BoolFn close = handle ? reinterpret_cast<BoolFn>(dlsym(handle, "ox_Close")) : nullptr;
  DrainFn drain = handle ? reinterpret_cast<DrainFn>(dlsym(handle, "ox_GetData")) : nullptr;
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

}  // namespace
