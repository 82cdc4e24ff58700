// The `ordavex` command line: one entry that parses a command line and runs one sub-command on
// the unit reached through a context. The program's main builds the context from the
// environment; tests hand in a simulated bus of their own and run several commands on it.
#pragma once

#include "cli/io.h"
#include "platform/context.h"

namespace ox::cli {

// Parses the command line and runs one sub-command; returns its exit code (cli/io.h).
int Run(int argc, const char* const* argv, const Io& io, const Context& ctx, const Host& host);

}  // namespace ox::cli
