// Lists the FTDI bridges on the USB bus with description and serial number; when a unit is
// attached, opens it with the program's window line profile and prints the firmware version it
// answers. Exit status: 0 when the bus could be listed (and an attached unit answered).
// --sim runs the same steps on the simulated bus, to see what a working set-up prints.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d2xx.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace {

using namespace ox::d2xx;

constexpr const char* kUnitMarker = "CB(BOOT";
constexpr double kVersionWaitMs = 1000;

std::string ListText(const Bridge& bridge, std::uint32_t index, std::uint32_t what) {
  char text[kListTextSize] = {};
  if (bridge.ListDevices(ListIndexArg(index), text, FT_LIST_BY_INDEX | what) != FT_OK) return "?";
  return text;
}

bool Check(const char* call, FT_STATUS s) {
  if (s != FT_OK) std::fprintf(stderr, "hw-check: %s failed: %s\n", call, StatusName(s));
  return s == FT_OK;
}

// Window profile: 250000 baud, 8N1, no flow control, time-outs 100/100, latency 5 ms.
bool OpenUnit(const Bridge& bridge, int index, FT_HANDLE* h) {
  if (!Check("FT_Open", bridge.Open(index, h))) return false;
  if (Check("FT_SetBaudRate", bridge.SetBaudRate(*h, 250000)) &&
      Check("FT_SetDataCharacteristics", bridge.SetDataCharacteristics(*h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE)) &&
      Check("FT_SetFlowControl", bridge.SetFlowControl(*h, FT_FLOW_NONE, 0, 0)) &&
      Check("FT_SetTimeouts", bridge.SetTimeouts(*h, 100, 100)) &&
      Check("FT_SetLatencyTimer", bridge.SetLatencyTimer(*h, 5))) {
    return true;
  }
  bridge.Close(*h);
  return false;
}

// Sends the version request and waits for its reply; empty when none came.
std::string AskVersion(const ox::Context& ctx, FT_HANDLE h) {
  const Bridge& bridge = ctx.bridge;
  bridge.Purge(h, FT_PURGE_RX | FT_PURGE_TX);
  const auto frame = ox::protocol::EncodeFrame(ox::protocol::cmd::kVersion, {});
  std::uint32_t written = 0;
  if (!Check("FT_Write", bridge.Write(h, frame.data(), std::uint32_t(frame.size()), &written))) return {};
  ox::protocol::FrameReceiver receiver;
  std::string reply;
  bool answered = false;
  const double start = ctx.NowMs();
  while (!answered && ctx.NowMs() - start < kVersionWaitMs) {
    std::uint32_t queued = 0;
    if (bridge.GetQueueStatus(h, &queued) != FT_OK) break;
    if (queued == 0) {
      ctx.SleepMs(5);
      continue;
    }
    std::uint8_t buf[4096];
    std::uint32_t got = 0;
    if (bridge.Read(h, buf, std::min<std::uint32_t>(queued, sizeof buf), &got) != FT_OK) break;
    receiver.Feed(buf, got, [&](const ox::protocol::Frame& f) {
      if (f.command != ox::protocol::cmd::kVersion || answered) return;
      const auto* p = reinterpret_cast<const char*>(f.payload);
      reply.assign(p, strnlen(p, f.length));
      answered = true;
    });
  }
  return answered ? reply : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const bool sim = argc > 1 && std::strcmp(argv[1], "--sim") == 0;
  if (argc > 2 || (argc == 2 && !sim)) {
    std::fprintf(stderr, "usage: hw-check [--sim]\n");
    return 2;
  }
  // A hardware check always talks to the real bus, whatever ORDAVEX_BACKEND says; the clock
  // and the simulated bus's scenario still come from the environment.
  ox::Environment env = ox::ReadEnvironment();
  env.backend = sim ? "sim" : "ftdi";
  if (!HasBackend(env.backend)) {
    std::fprintf(stderr, "hw-check: this build has no %s backend\n", sim ? "sim" : "libftdi");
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
    if (unit < 0 && description.find(kUnitMarker) != std::string::npos) unit = int(i);
  }
  if (unit < 0) {
    if (count > 0) std::printf("no unit attached (no description contains \"%s\")\n", kUnitMarker);
    return 0;
  }
  FT_HANDLE h = nullptr;
  if (!OpenUnit(bridge, unit, &h)) return 1;
  const std::string reply = AskVersion(ctx, h);
  bridge.Close(h);
  if (reply.empty()) {
    std::printf("unit %d: no answer to the version request within %.0f ms\n", unit, kVersionWaitMs);
    return 1;
  }
  const std::size_t prefix = ox::protocol::kVersionPrefixLength;
  std::printf("unit %d: firmware \"%s\" (version %s)\n", unit, reply.c_str(),
              reply.size() > prefix ? reply.c_str() + prefix : "?");
  return 0;
}
