// A small client of the facade for the simulator's tests: opens the unit the way the library
// does and sends framed requests, with all waits on the context's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/d2xx.h"
#include "protocol/frame.h"

namespace ox::sim::test {

struct Received {
  std::uint8_t command;
  std::vector<std::uint8_t> payload;
  double at_ms;
  std::uint8_t check = 0;  // as received, raw
};

class Client {
 public:
  explicit Client(const Context& ctx) : ctx_(ctx) {}
  ~Client() { Close(); }
  d2xx::FT_STATUS Open(int index = 0, std::uint32_t baud = 250000);
  void Close();
  d2xx::FT_HANDLE handle() const { return h_; }

  bool Send(std::uint8_t command, const std::vector<std::uint8_t>& payload = {});
  bool SendRaw(const std::vector<std::uint8_t>& wire);
  // Reads and decodes for ms; returns every frame seen.
  std::vector<Received> Collect(double ms);
  // Waits up to ms for the first frame with this code (measurement frames are skipped unless asked).
  std::optional<Received> WaitFor(std::uint8_t command, double ms = 1000);
  // Sends and waits for the reply code.
  std::optional<std::vector<std::uint8_t>> Ask(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                                               std::uint8_t reply, double ms = 1000);

 private:
  const Context& ctx_;
  d2xx::FT_HANDLE h_ = nullptr;
  protocol::FrameReceiver rx_;
};

}  // namespace ox::sim::test
