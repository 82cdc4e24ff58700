/*
 * Encodes a command and its payload as a byte-stuffed frame. The frame is a start byte, then the
 * escaped command, length and payload, then a raw check byte. The vector form encodes into a stack
 * buffer of the largest wire size and copies out the bytes used.
 */
#include "protocol/frame.h"

namespace ox::protocol {

std::size_t EncodeFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                        std::uint8_t* out) {
  std::size_t n = 0;
  std::uint8_t check = 0;
  out[n++] = kFrameStart;
  auto put = [&](std::uint8_t b) {
    if (b == kFrameStart) {
      out[n++] = kFrameEscape;
      out[n++] = kEscapedStart;
      // The check xors the wire bytes, so an escaped byte adds both bytes of its pair: a payload
      // 0xC0 adds 0xDB ^ 0xDC = 0x07.
      check ^= kFrameEscape ^ kEscapedStart;
    } else if (b == kFrameEscape) {
      out[n++] = kFrameEscape;
      out[n++] = kEscapedEscape;
      check ^= kFrameEscape ^ kEscapedEscape;
    } else {
      out[n++] = b;
      check ^= b;
    }
  };
  put(command);
  put(length);
  for (std::size_t i = 0; i < length; ++i) put(payload[i]);
  // The check byte goes out unescaped, even when it equals 0xC0 or 0xDB.
  out[n++] = check;
  return n;
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::uint8_t wire[kMaxWireFrame];
  // The length must fit its single wire byte, hence the cut at 255.
  const auto len = static_cast<std::uint8_t>(payload.size() > 255 ? 255 : payload.size());
  const std::size_t n = EncodeFrame(command, payload.data(), len, wire);
  return {wire, wire + n};
}

}  // namespace ox::protocol
