// usb-bridge: runs a command with the simulated bus's devices as emulated FT232R bridges under
// umockdev, so that the command's libftdi and libusb reach them as USB devices. The engine of
// tools/usb-emulated, which builds and starts it.
//
//   usb-bridge [--config FILE.ini] -- COMMAND [ARG...]
//
// The bus holds the scenario ORDAVEX_SIM_CONFIG (or --config) names and traces to
// ORDAVEX_SIM_TRACE: the trace shows the bytes as they crossed the emulated bridges. The command
// runs with umockdev's preload and the libftdi backend; its exit status is ours (128 + the
// signal when it was killed). SIGINT, SIGTERM and SIGHUP are passed on to it, and the testbed's
// folder is removed when it ends.
#include <glib-unix.h>
#include <glib.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "sim/backend.h"
#include "tools/usb-bridge/emulated_bus.h"

extern char** environ;

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";

struct Run {
  GMainLoop* loop = nullptr;
  GPid child = 0;
  int status = 0;
  bool ended = false;
};

void ChildEnded(GPid, gint status, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->status = status;
  run->ended = true;
  g_main_loop_quit(run->loop);
}

gboolean PassOn(gpointer data, int sig) {
  auto* run = static_cast<Run*>(data);
  if (!run->ended) kill(run->child, sig);
  return G_SOURCE_CONTINUE;
}
gboolean OnInt(gpointer data) { return PassOn(data, SIGINT); }
gboolean OnTerm(gpointer data) { return PassOn(data, SIGTERM); }
gboolean OnHup(gpointer data) { return PassOn(data, SIGHUP); }

int Usage() {
  std::fprintf(stderr, "usage: usb-bridge [--config FILE.ini] -- COMMAND [ARG...]\n");
  return 2;
}

// The command's environment: ours (with the testbed's UMOCKDEV_DIR), the preload first, the
// libftdi backend, and no trace of its own (the bus here writes it).
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string preload = kPreload;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("LD_PRELOAD=", 0) == 0) {
      if (kv.size() > 11) preload += ":" + kv.substr(11);
    } else if (kv.rfind("ORDAVEX_BACKEND=", 0) != 0 && kv.rfind("ORDAVEX_SIM_TRACE=", 0) != 0) {
      env.push_back(kv);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ORDAVEX_BACKEND=ftdi");
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      setenv("ORDAVEX_SIM_CONFIG", argv[++i], 1);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  const ox::Environment env = ox::ReadEnvironment();
  auto clock = ox::MakeClock(env.time_scale);
  auto bus = ox::sim::MakeSimBackend(*clock, env);
  std::string error;
  auto emulated = ox::usbemu::EmulatedBus::Start(*bus, *clock, &error);
  if (!emulated) {
    std::fprintf(stderr, "usb-bridge: %s\n", error.c_str());
    return 125;
  }

  std::vector<std::string> env_text = ChildEnvironment();
  std::vector<char*> child_env;
  for (auto& s : env_text) child_env.push_back(s.data());
  child_env.push_back(nullptr);

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  GError* err = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
  int code;
  if (!g_spawn_async(nullptr, argv + i, child_env.data(), flags, nullptr, nullptr, &run.child, &err)) {
    std::fprintf(stderr, "usb-bridge: cannot run %s: %s\n", argv[i], err ? err->message : "?");
    g_clear_error(&err);
    code = 127;
  } else {
    g_child_watch_add(run.child, ChildEnded, &run);
    const guint sources[] = {g_unix_signal_add(SIGINT, OnInt, &run), g_unix_signal_add(SIGTERM, OnTerm, &run),
                             g_unix_signal_add(SIGHUP, OnHup, &run)};
    g_main_loop_run(run.loop);
    for (guint s : sources) g_source_remove(s);
    g_spawn_close_pid(run.child);
    code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : WIFSIGNALED(run.status) ? 128 + WTERMSIG(run.status) : 1;
  }
  g_main_loop_unref(run.loop);
  emulated.reset();  // removes the testbed's folder
  bus.reset();
  return code;
}
