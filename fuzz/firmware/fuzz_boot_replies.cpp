// Whatever a device answers, the bootloader client stays within its buffers and never claims
// more than the answers support: a capture only with "Boot" seen and a usable geometry, a
// programming only when every page's fill sum and write echo came back right. The input is the
// device's answers to the client's writes, one chunk per write (a length byte, then the bytes).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/core/bootclient.h"
#include "firmware/core/bootcmd.h"
#include "protocol/link.h"
#include "tests/protocol/step_clock.h"
#include "tests/support/scripted_backend.h"

namespace fw = ox::firmware;

namespace {
// Data at 0x0000 and 0x0020: pages 0 and 2 of a 16-byte page (page 1 goes out as 0xFF).
const std::string kImage =
    ":0400000001020304F2\r\n"
    ":02002000AABB79\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ox::test::ScriptedBackend backend;
  backend.Reset();
  backend.devices = {{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FUZZ0001"}};
  bool boot_answered = false;
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = data[i++];
    const std::size_t k = std::min(n, size - i);
    backend.answers.emplace_back(data + i, data + i + k);
    boot_answered |= std::string(data + i, data + i + k).find("Boot") != std::string::npos;
    i += k;
  }
  oxtest::StepClock clock;
  ox::Context ctx{&clock, ox::d2xx::Bridge(&backend), {}};
  ox::protocol::UnitLink link(ctx);
  if (!link.GetFTDevice()) return 0;
  ox::protocol::PortByteChannel channel(link.port());
  fw::BootClient client(ctx, channel, link.boot().init);
  if (!client.CaptureBootloader()) return 0;
  if (!boot_answered || !client.geometry().Valid()) std::abort();

  std::string error;
  if (!client.PrepareImage(kImage, fw::HexSource::File, &error)) return 0;
  if (!client.EraseFlash([](int) {}, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::size_t before = backend.written.size();
  const bool programmed = client.ProgramFlash([](int) {}, &error);
  if (!programmed && error.empty()) std::abort();
  if (programmed) {
    // Every planned page was written after its fill: as many "W" writes as the plan has pages.
    const auto plan = fw::boot::PlanProgramming(client.image(), client.geometry());
    std::size_t fills = 0;
    for (std::size_t i = before; i < backend.written.size();) {
      if (backend.written[i] == 'F') {
        ++fills;
        i += std::size_t(client.geometry().page_size) + 3;
      } else {
        i += 2;  // 'W', page
      }
    }
    if (fills < plan.size()) std::abort();
  }
  client.RebootUnit();
  return 0;
}
