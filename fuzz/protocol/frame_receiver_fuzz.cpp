// Any byte stream into FrameReceiver: no access outside its buffer, frames within bounds, the
// block path equal to byte-by-byte feeding. The
// same bytes taken as a body must survive EncodeFrame then FrameReceiver unchanged, whatever the
// raw check byte is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"

namespace p = ox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The block path of Feed must give exactly what byte-by-byte feeding gives.
  p::FrameReceiver bulk, single;
  std::uint8_t seen[p::kMaxWireFrame];
  std::size_t frames_bulk = 0, frames_single = 0;
  std::size_t next = 0;  // the single-byte receiver's position in data
  bulk.Feed(data, size, [&](const p::Frame& f) {
    ++frames_bulk;
    std::memcpy(seen, f.payload, f.length);  // touches every payload byte
    const p::Frame copy{f.command, f.length, seen, f.check};
    // Catch the byte-wise receiver up to the same frame and compare.
    while (next < size) {
      if (single.Feed(data[next++])) {
        ++frames_single;
        const p::Frame g = single.Current();
        if (g.command != copy.command || g.length != copy.length || g.check != copy.check ||
            std::memcmp(g.payload, copy.payload, g.length) != 0)
          std::abort();
        break;
      }
    }
  });
  while (next < size) frames_single += single.Feed(data[next++]);
  if (frames_bulk != frames_single || bulk.InFrame() != single.InFrame()) std::abort();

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
  if (frames != 1) std::abort();
  return 0;
}
