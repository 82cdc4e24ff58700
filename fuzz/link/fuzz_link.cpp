// Outside input of the program's link layer: a bridge's USB description, the discovery report
// and the unit's reply stream as the reply, version and measurement waits see it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/link.h"
#include "tests/support/scripted_backend.h"

namespace oxtest {
ox::test::ScriptedBackend& Bus() {
  static ox::test::ScriptedBackend bus;
  return bus;
}
}  // namespace oxtest

namespace {

struct Quiet final : ox::protocol::LinkUi {
  void ShowErrorBox(const std::string&, const std::string&) override {}
};

struct Setup {
  Setup() {
    ox::d2xx::RegisterBackend("fake", [] () -> ox::d2xx::Backend* { return &oxtest::Bus(); });
    ox::d2xx::SelectBackend("fake");
    // Every wait ends within microseconds of real time.
    ox::SetClock(new ox::ScaledClock(1e7));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ox::protocol::ParseDescription(text);
  (void)ox::protocol::SerialFromReport(text);
  (void)ox::protocol::VersionFromPayload(data, size);

  // The same bytes as the unit's answer, delivered in up to three chunks.
  auto& bus = oxtest::Bus();
  bus.Reset();
  bus.devices = {{text.substr(0, 80), "FUZZ"}};
  Quiet quiet;
  ox::protocol::UnitLink link(&quiet);
  link.GetFTDevice();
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
  ox::protocol::TMeasData record;
  link.WaitMeasurement(&record);
  return 0;
}
