// ordavex: the bias control unit from the command line (see `ordavex --help`).
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "sim/meter.h"
#include "sim/sim.h"

namespace {

void OnInterrupt(int signal) {
  // The first signal asks the command to stop where it leaves the unit and its files
  // consistent; a second one of the same kind ends the process at once.
  int none = 0;
  ox::cli::InterruptSignal().compare_exchange_strong(none, signal);
  ox::cli::Interrupt() = true;
  std::signal(signal, SIG_DFL);
}

// Where the wizard keeps Preferences.ini for this user when ORDAVEX_CONFIG_DIR does not say.
std::string DefaultConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/Preferences";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/Preferences";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool simulate = false;
  for (int i = 1; i < argc; ++i) simulate = simulate || std::strcmp(argv[i], "--simulate") == 0;
  // The one reading of the environment; --simulate wins over ORDAVEX_BACKEND.
  ox::Environment env = ox::ReadEnvironment();
  if (simulate && ox::d2xx::HasBackend("sim")) env.backend = "sim";

  ox::Runtime runtime(env);
  ox::cli::Host host;
  host.config_dir = env.config_dir.empty() ? DefaultConfigDir() : env.config_dir;
  std::unique_ptr<ox::sim::SimMeter> meter;
  if (ox::sim::Bus* bus = ox::sim::BusOf(runtime.context())) {
    host.simulated = true;
    meter = std::make_unique<ox::sim::SimMeter>(*bus);
    std::string error;
    if (meter->StartPty(&error)) host.simulated_meter = meter->PtyPath();
  }

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const ox::cli::Io io{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, &std::cin};
  const int rc = ox::cli::Run(argc, argv, io, runtime.context(), host);
  std::cout.flush();
  return rc;
}
