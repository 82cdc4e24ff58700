/*
 * Opens a unit through the context's bridge with fixed serial settings, writes frames built by
 * EncodeFrame, and reads replies with the FrameReceiver rx_. Collect and WaitFor share rx_, so a
 * frame cut between two reads, or two calls, is finished by the next. Both loop until a deadline
 * on the context's clock, each Read waiting at most the 10 ms read time-out set in Open.
 */
#include "client.h"

using namespace ox::d2xx;

namespace ox::sim::test {

FT_STATUS Client::Open(int index, std::uint32_t baud) {
  const Bridge& b = ctx_.bridge;
  FT_STATUS s = b.Open(index, &h_);
  // A failed open leaves h_ null, so Close and handle() report no device.
  if (s != FT_OK) {
    h_ = nullptr;
    return s;
  }
  b.SetBaudRate(h_, baud);
  b.SetDataCharacteristics(h_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
  b.SetFlowControl(h_, FT_FLOW_NONE, 0, 0);
  b.SetTimeouts(h_, 10, 100);
  b.SetLatencyTimer(h_, 5);
  return FT_OK;
}

void Client::Close() {
  if (h_) ctx_.bridge.Close(h_);
  h_ = nullptr;
}

bool Client::SendRaw(const std::vector<std::uint8_t>& wire) {
  std::uint32_t written = 0;
  // True only when every byte of the frame was written.
  return ctx_.bridge.Write(h_, wire.data(), std::uint32_t(wire.size()), &written) == FT_OK &&
         written == wire.size();
}

bool Client::Send(std::uint8_t command, const std::vector<std::uint8_t>& payload) {
  return SendRaw(protocol::EncodeFrame(command, payload));
}

std::vector<Received> Client::Collect(double ms) {
  std::vector<Received> out;
  const double end = ctx_.NowMs() + ms;
  std::uint8_t buf[4096];
  while (ctx_.NowMs() < end) {
    std::uint32_t got = 0;
    if (ctx_.bridge.Read(h_, buf, sizeof buf, &got) != FT_OK) break;
    // Every frame completed by one Read gets that Read's return time.
    const double now = ctx_.NowMs();
    rx_.Feed(buf, got, [&](const protocol::Frame& f) {
      out.push_back({f.command, {f.payload, f.payload + f.length}, now, f.check});
    });
  }
  return out;
}

std::optional<Received> Client::WaitFor(std::uint8_t command, double ms) {
  const double end = ctx_.NowMs() + ms;
  std::uint8_t buf[4096];
  while (ctx_.NowMs() < end) {
    std::uint32_t got = 0;
    if (ctx_.bridge.Read(h_, buf, sizeof buf, &got) != FT_OK) return std::nullopt;
    const double now = ctx_.NowMs();
    std::optional<Received> hit;
    // Other codes are dropped; bytes after the first match in this buffer are not fed to rx_.
    for (std::uint32_t i = 0; i < got && !hit; ++i) {
      if (rx_.Feed(buf[i])) {
        const auto f = rx_.Current();
        if (f.command == command) hit = Received{f.command, {f.payload, f.payload + f.length}, now};
      }
    }
    if (hit) return hit;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Client::Ask(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                                                     std::uint8_t reply, double ms) {
  // A failed send and no reply both give nullopt; an empty vector is a reply without payload, such
  // as an acknowledgement.
  if (!Send(command, payload)) return std::nullopt;
  auto r = WaitFor(reply, ms);
  if (!r) return std::nullopt;
  return r->payload;
}

}  // namespace ox::sim::test
