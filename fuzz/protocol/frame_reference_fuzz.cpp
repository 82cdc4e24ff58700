// FrameReceiver against a reference decoder written straight from the wire rules, on any byte
// stream read in pieces the input chooses: the same frames, in the same order, and the same
// in-frame state at the end.
//
// Input: one byte that seeds the read sizes, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/frame.h"

namespace p = ox::protocol;

namespace {

struct Decoded {
  std::uint8_t command;
  std::vector<std::uint8_t> payload;
  std::uint8_t check;
  bool operator==(const Decoded&) const = default;
};

struct Result {
  std::vector<Decoded> frames;
  bool open = false;  // a start byte was seen and its frame had not ended
};

// Reads the stream as frames: after each start byte, body bytes (an escape and the byte after it
// decode to one byte, DB DD to DB and DB with anything else but DB or C0 to C0) until the length byte's promise is kept; the next
// byte is the check byte, whatever it is. A C0 there counts as the check byte only when it equals
// the xor of the wire bytes between start and check, and it is the next frame's start either way;
// a C0 anywhere else begins a new frame. Bytes outside a frame are skipped.
Result Reference(const std::uint8_t* s, std::size_t n) {
  Result r;
  std::size_t i = 0;
  while (i < n && s[i] != p::kFrameStart) ++i;
  while (i < n) {
    // s[i] is a start byte.
    std::vector<std::uint8_t> body;
    std::uint8_t wire_xor = 0;
    std::size_t j = i + 1;
    bool restart = false;
    r.open = true;
    while (j < n) {
      const bool at_check = body.size() >= 2 && body.size() == std::size_t(body[1]) + 2;
      const std::uint8_t w = s[j];
      if (at_check) {
        r.open = false;
        if (w == p::kFrameStart) {
          if (wire_xor == w) r.frames.push_back({body[0], {body.begin() + 2, body.end()}, w});
          restart = true;  // j stays on the start byte
        } else {
          r.frames.push_back({body[0], {body.begin() + 2, body.end()}, w});
          ++j;
        }
        break;
      }
      if (w == p::kFrameStart) {
        restart = true;
        break;
      }
      if (w == p::kFrameEscape) {
        // An escape takes the next byte that is not another escape (DB DB x decodes as DB x).
        std::size_t k = j;
        while (k < n && s[k] == p::kFrameEscape) wire_xor ^= s[k++];
        if (k >= n) {
          j = n;
          break;
        }
        const std::uint8_t x = s[k];
        if (x == p::kFrameStart) {
          j = k;
          restart = true;
          break;
        }
        body.push_back(x == p::kEscapedEscape ? p::kFrameEscape : p::kFrameStart);
        wire_xor ^= x;
        j = k + 1;
        continue;
      }
      body.push_back(w);
      wire_xor ^= w;
      ++j;
    }
    if (restart) {
      i = j;
      continue;
    }
    // The frame ended (or the stream did): skip to the next start byte.
    i = j;
    while (i < n && s[i] != p::kFrameStart) ++i;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  const std::uint8_t* s = data + 1;
  const std::size_t n = size - 1;
  const Result want = Reference(s, n);

  // The block path, in pieces of 0..63 bytes.
  p::FrameReceiver bulk;
  std::vector<Decoded> got;
  for (std::size_t at = 0; at < n;) {
    seed = seed * 1103515245u + 12345u;
    std::size_t k = (seed >> 16) % 64;
    if (k > n - at) k = n - at;
    bulk.Feed(s + at, k, [&](const p::Frame& f) { got.push_back({f.command, {f.payload, f.payload + f.length}, f.check}); });
    at += k;
  }
  if (got != want.frames || bulk.InFrame() != want.open) std::abort();

  // Byte by byte.
  p::FrameReceiver single;
  got.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (single.Feed(s[i])) {
      const p::Frame f = single.Current();
      got.push_back({f.command, {f.payload, f.payload + f.length}, f.check});
    }
  }
  if (got != want.frames || single.InFrame() != want.open) std::abort();
  return 0;
}
