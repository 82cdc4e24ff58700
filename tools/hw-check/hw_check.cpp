// Lists the FTDI bridges on the USB bus with description and serial number; when a unit is
// attached, opens it with the program's window line profile and prints the firmware version it
// answers. Exit status: 0 when the bus could be listed (and an attached unit answered).
// --sim runs the same steps on the simulated bus, to see what a working set-up prints.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d2xx.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "protocol/commands.h"
#include "protocol/port.h"

namespace {

using namespace ox::d2xx;
namespace proto = ox::protocol;

constexpr double kVersionWaitMs = 1000;

std::string ListText(const Bridge& bridge, std::uint32_t index, std::uint32_t what) {
  char text[kListTextSize] = {};
  if (bridge.ListDevices(ListIndexArg(index), text, FT_LIST_BY_INDEX | what) != FT_OK) return "?";
  return text;
}

bool Check(const char* call, FT_STATUS s) {
  if (s != FT_OK) std::fprintf(stderr, "ordavex-hw-check: %s failed: %s\n", call, StatusName(s));
  return s == FT_OK;
}

bool Check(const ox::Result<>& r) {
  if (!r) std::fprintf(stderr, "ordavex-hw-check: %s (%s)\n", r.reason().c_str(), StatusName(FT_STATUS(r.code())));
  return r.ok();
}

// Sends the version request and waits for its reply; empty when none came.
std::string AskVersion(proto::UnitPort& port) {
  port.Purge();
  if (!Check(port.SendFrame(proto::cmd::kVersion, nullptr, 0))) return {};
  proto::FrameReceiver receiver;
  std::string reply;
  const proto::ReadOptions options{.errors_end = true, .chunk = 4096};
  const auto end = port.ReadFrames(receiver, kVersionWaitMs, [&](const proto::Frame& f) {
    if (f.command != proto::cmd::kVersion) return false;
    const auto* p = reinterpret_cast<const char*>(f.payload);
    reply.assign(p, strnlen(p, f.length));
    return true;
  }, options);
  return end == proto::ReadEnd::kDone ? reply : std::string();
}

}  // namespace

constexpr const char* kHelp =
    "Usage: ordavex-hw-check [--sim]\n"
    "Lists the FTDI USB bridges with their description and serial number, opens the bias\n"
    "control unit among them (the bridge whose description contains \"CB(BOOT\") and asks it for\n"
    "its firmware version. It shows whether the USB set-up works: the udev rule in effect, the\n"
    "bridge visible, the unit answering.\n"
    "\n"
    "Options:\n"
    "  --sim       the same steps on the simulated bus, to see what a working set-up prints\n"
    "  -h, --help  show this text and quit\n"
    "\n"
    "Exit status:\n"
    "  0  the bus could be listed, and an attached unit answered\n"
    "  1  a step failed, or the unit did not answer\n"
    "  2  a usage error\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const bool sim = argc > 1 && std::strcmp(argv[1], "--sim") == 0;
  if (argc > 2 || (argc == 2 && !sim)) {
    std::fprintf(stderr, "usage: ordavex-hw-check [--sim] (see --help)\n");
    return 2;
  }
  // A hardware check always talks to the real bus, whatever ORDAVEX_BACKEND says; the clock
  // and the simulated bus's scenario still come from the environment.
  ox::Environment env = ox::ReadEnvironment();
  env.backend = sim ? "sim" : "ftdi";
  if (!HasBackend(env.backend)) {
    std::fprintf(stderr, "ordavex-hw-check: this build has no %s backend\n", sim ? "sim" : "libftdi");
    return 2;
  }
  const ox::Runtime runtime(env);
  const ox::Context& ctx = runtime.context();
  const Bridge& bridge = ctx.bridge;
  std::uint32_t count = 0;
  if (!Check("FT_ListDevices", bridge.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY))) return 1;
  std::printf("%u bridge%s\n", count, count == 1 ? "" : "s");
  int unit = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string description = ListText(bridge, i, FT_OPEN_BY_DESCRIPTION);
    const std::string serial = ListText(bridge, i, FT_OPEN_BY_SERIAL_NUMBER);
    std::printf("  %u: description \"%s\", serial \"%s\"\n", i, description.c_str(), serial.c_str());
    if (unit < 0 && description.find(proto::kUnitMarker) != std::string::npos) unit = int(i);
  }
  if (unit < 0) {
    if (count > 0) std::printf("no unit attached (no description contains \"%s\")\n", proto::kUnitMarker);
    return 0;
  }
  proto::UnitPort port(ctx);
  if (!Check(port.Open(unit, proto::kCheckProfile))) return 1;
  const std::string reply = AskVersion(port);
  port.Close();
  if (reply.empty()) {
    std::printf("unit %d: no answer to the version request within %.0f ms\n", unit, kVersionWaitMs);
    return 1;
  }
  const std::size_t prefix = ox::protocol::kVersionPrefixLength;
  std::printf("unit %d: firmware \"%s\" (version %s)\n", unit, reply.c_str(),
              reply.size() > prefix ? reply.c_str() + prefix : "?");
  return 0;
}
