// Any byte stream into FrameReceiver: no access outside its buffer, frames within bounds. The
// same bytes taken as a body must survive EncodeFrame then FrameReceiver unchanged (unless the
// raw check byte is C0 or DB, which loses the frame by design).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"

namespace p = ox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  p::FrameReceiver rx;
  unsigned sum = 0;
  rx.Feed(data, size, [&](const p::Frame& f) {
    for (std::size_t i = 0; i < f.length; ++i) sum += f.payload[i];  // touches every payload byte
    sum += f.check + f.command;
  });
  (void)sum;

  if (size == 0) return 0;
  const std::uint8_t command = data[0];
  const std::uint8_t length = std::uint8_t(size - 1 > 255 ? 255 : size - 1);
  std::uint8_t wire[p::kMaxWireFrame];
  const std::size_t n = p::EncodeFrame(command, data + 1, length, wire);
  if (n > p::kMaxWireFrame || wire[0] != p::kFrameStart) std::abort();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (wire[i] == p::kFrameStart) std::abort();  // only the start byte may be C0 (and the raw check)
  }
  p::FrameReceiver back;
  int frames = 0;
  back.Feed(wire, n, [&](const p::Frame& f) {
    ++frames;
    if (f.command != command || f.length != length || std::memcmp(f.payload, data + 1, length) != 0 ||
        f.check != wire[n - 1])
      std::abort();
  });
  const bool lost = wire[n - 1] == p::kFrameStart || wire[n - 1] == p::kFrameEscape;
  if (frames != (lost ? 0 : 1)) std::abort();
  return 0;
}
