// Outside input of the program's link layer: a bridge's USB description, the discovery report
// and the unit's reply stream as the reply, version and measurement waits see it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/context.h"
#include "protocol/commands.h"
#include "protocol/link.h"
#include "tests/protocol/step_clock.h"
#include "tests/support/scripted_backend.h"

namespace oxtest {
ox::test::ScriptedBackend& Bus() {
  static ox::test::ScriptedBackend bus;
  return bus;
}
}  // namespace oxtest

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Scripted time in steps of 100 ms: every wait ends after a few dozen polls.
  static oxtest::StepClock clock(100);
  static const ox::Context ctx{&clock, ox::d2xx::Bridge(&oxtest::Bus()), {}};
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ox::protocol::ParseDescription(text);
  (void)ox::protocol::SerialFromReport(text);
  (void)ox::protocol::VersionFromPayload(data, size);

  // The same bytes as the unit's answer, delivered in up to three chunks.
  auto& bus = oxtest::Bus();
  bus.Reset();
  bus.devices = {{text.substr(0, 80), "FUZZ"}};
  ox::protocol::UnitLink link(ctx);
  (void)link.GetFTDevice();
  const std::size_t third = size / 3;
  const auto chunks = [&] {
    std::deque<std::vector<std::uint8_t>> rx;
    rx.emplace_back(data, data + third);
    rx.emplace_back(data + third, data + 2 * third);
    rx.emplace_back(data + 2 * third, data + size);
    return rx;
  };
  bus.rx = chunks();
  link.ReplyWait(size % 2 == 0);
  bus.rx = chunks();
  link.ReadVersion();
  bus.after_purge.assign(data, data + size);
  std::uint8_t record[ox::protocol::TMeasData::kSize];
  link.WaitReply(ox::protocol::cmd::kMeasurement, ox::protocol::kMeasurementWaitMs, record);
  return 0;
}
