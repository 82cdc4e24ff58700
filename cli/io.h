// What every sub-command shares with the entry point: the exit codes, where output goes, what
// the program knows about how it runs, and the Ctrl-C flag.
#pragma once

#include <atomic>
#include <istream>
#include <ostream>
#include <string>

namespace ox::cli {

// Exit codes: success, the unit refused or a check failed, a usage error, no unit; an
// interrupted run exits 128 + the signal (130 for Ctrl-C, 143 for SIGTERM).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoUnit = 3;
inline constexpr int kExitInterrupted = 130;

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;  // standard output is a terminal: progress bars instead of lines
  std::istream* in = nullptr;  // standard input, for a file named "-" (none: such a file fails)
};

// What the entry point knows beyond the context.
struct Host {
  bool simulated = false;        // the context runs on the simulated bus
  std::string simulated_meter;   // the simulated meter's COM path ("" when none runs)
  std::string config_dir;        // folder of Preferences.ini (server settings)
};

// Set by Ctrl-C; every long operation checks it between steps and ends as a failed run would.
std::atomic<bool>& Interrupt();
// The signal that set it (SIGINT when none was recorded); the exit code is 128 + it.
std::atomic<int>& InterruptSignal();

// Runs the command line argv[1..]; returns the exit code. Never throws.

}  // namespace ox::cli
