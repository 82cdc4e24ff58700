// The `ordavex` command line: one entry that parses a command line and runs one sub-command on
// the unit reached through a context. The program's main builds the context from the
// environment; tests hand in a simulated bus of their own and run several commands on it.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "platform/context.h"

namespace ox::cli {

// Exit codes: success, the unit refused or a check failed, a usage error, no unit.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoUnit = 3;

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;  // standard output is a terminal: progress bars instead of lines
};

// What the entry point knows beyond the context.
struct Host {
  bool simulated = false;        // the context runs on the simulated bus
  std::string simulated_meter;   // the simulated meter's COM path ("" when none runs)
  std::string config_dir;        // folder of Preferences.ini (server settings)
};

// Set by Ctrl-C; every long operation checks it between steps and ends as a failed run would.
std::atomic<bool>& Interrupt();

// Runs the command line argv[1..]; returns the exit code. Never throws.
int Run(int argc, const char* const* argv, const Io& io, const Context& ctx, const Host& host);

}  // namespace ox::cli
