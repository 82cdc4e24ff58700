// The unit's byte-stuffed frame: encoder and byte-wise receive state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ox::protocol {

inline constexpr std::uint8_t kFrameStart = 0xC0;
inline constexpr std::uint8_t kFrameEscape = 0xDB;
inline constexpr std::uint8_t kEscapedStart = 0xDC;
inline constexpr std::uint8_t kEscapedEscape = 0xDD;

// Start byte + 257 body bytes each possibly doubled + raw check byte.
inline constexpr std::size_t kMaxWireFrame = 1 + 2 * 257 + 1;
inline constexpr std::size_t kReceiverBuffer = 4096;

// Writes the wire form of (command, payload) into out, which must hold kMaxWireFrame bytes.
// The check byte is the xor of the escaped body, sent raw, as the unit does it.
std::size_t EncodeFrame(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length,
                        std::uint8_t* out);

// Convenience form for callers that do not care about allocation. Payloads over 255 bytes are
// a caller's bug: only the first 255 are framed.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t command, std::span<const std::uint8_t> payload);

// A decoded frame; payload points into the receiver and is valid until its next Feed.
struct Frame {
  std::uint8_t command = 0;
  std::uint8_t length = 0;
  const std::uint8_t* payload = nullptr;
  std::uint8_t check = 0;
  std::span<const std::uint8_t> Payload() const { return {payload, length}; }
};

// The receive state machine. The unit sends its check byte raw, so the byte at a frame's check
// position is taken as its check byte whatever its value: 0xDB there ends the frame (it is no
// escape), and 0xC0 there ends the frame when it equals the xor of the escaped body and in every
// case starts the next one (a genuine start byte after a cut frame still begins its frame). The
// check byte is never compared otherwise; a start byte anywhere else drops the partial frame.
// Feed is one pass with no allocation.
class FrameReceiver {
 public:
  // Consumes one byte; returns true when it completed a frame, which Current() then describes.
  bool Feed(std::uint8_t b) {
    if (in_frame_ && index_ >= 2 && index_ == std::size_t(buffer_[1]) + 2) {
      // The check position (never reached with an escape pending: the pair fills a body byte).
      buffer_[index_] = b;
      if (b == kFrameStart) {
        const bool whole = EscapedXor() == kFrameStart;
        index_ = 0;  // in every case the next frame begins here
        odd_escapes_ = 0;
        return whole;
      }
      in_frame_ = false;
      return true;
    }
    if (b == kFrameStart) {
      index_ = 0;
      escape_ = false;
      in_frame_ = true;
      odd_escapes_ = 0;
      return false;
    }
    if (!in_frame_) return false;
    if (b == kFrameEscape) {
      if (escape_) odd_escapes_ ^= kFrameEscape;  // DB DB: the first one decodes to nothing
      escape_ = true;
      return false;
    }
    if (escape_) {
      // A pair other than DB DC / DB DD still decodes as C0; its wire bytes enter the check
      // as they are, which the body alone would not tell.
      if (b != kEscapedEscape && b != kEscapedStart) odd_escapes_ ^= std::uint8_t(b ^ kEscapedStart);
      b = (b == kEscapedEscape) ? kFrameEscape : kFrameStart;
      escape_ = false;
    }
    buffer_[index_++] = b;
    return false;
  }

  // Feeds bytes in order and hands each completed frame to on_frame(const Frame&). Same result
  // as feeding byte by byte; runs of plain body bytes are copied in blocks.
  template <class OnFrame>
  void Feed(const std::uint8_t* data, std::size_t n, OnFrame&& on_frame) {
    std::size_t i = 0;
    while (i < n) {
      if (in_frame_ && !escape_ && index_ >= 2) {
        const std::size_t check_at = std::size_t(buffer_[1]) + 2;
        if (index_ < check_at) {
          const std::size_t want = check_at - index_ < n - i ? check_at - index_ : n - i;
          const std::size_t plain = CopyPlain(data + i, want, buffer_ + index_);
          index_ += plain;
          i += plain;
          if (plain == want) continue;
        }
      }
      if (Feed(data[i++])) on_frame(Current());
    }
  }

  void Reset() {
    index_ = 0;
    in_frame_ = false;
    escape_ = false;
    odd_escapes_ = 0;
  }

  Frame Current() const {
    Frame f;
    f.command = buffer_[0];
    f.length = buffer_[1];
    f.payload = buffer_ + 2;
    f.check = buffer_[std::size_t(buffer_[1]) + 2];
    return f;
  }

  bool InFrame() const { return in_frame_; }

 private:
  // Copies the leading bytes of src[0..n) that are neither a start nor an escape byte; returns
  // how many. May write up to 15 bytes past them into dst (the buffer has room: see below).
  static std::size_t CopyPlain(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i start = _mm_set1_epi8(char(kFrameStart)), escape = _mm_set1_epi8(char(kFrameEscape));
    for (; k + 16 <= n; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
      const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, start), _mm_cmpeq_epi8(v, escape)));
      if (hits) return k + std::size_t(__builtin_ctz(unsigned(hits)));
    }
#endif
    for (; k < n; ++k) {
      const std::uint8_t b = src[k];
      if (b == kFrameStart || b == kFrameEscape) break;
      dst[k] = b;
    }
    return k;
  }

  // The xor of the escaped body of the frame at the check position, worked out from the
  // decoded body: only needed when a 0xC0 stands there, so the block path keeps no running xor.
  std::uint8_t EscapedXor() const {
    std::uint8_t x = odd_escapes_;
    const std::size_t n = std::size_t(buffer_[1]) + 2;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = buffer_[i];
      x ^= b == kFrameStart ? std::uint8_t(kFrameEscape ^ kEscapedStart)
           : b == kFrameEscape ? std::uint8_t(kFrameEscape ^ kEscapedEscape)
                               : b;
    }
    return x;
  }

  // The index never passes L + 2 <= 257 (block copies write at most 16 bytes beyond it), so the
  // buffer cannot overflow.
  std::uint8_t buffer_[kReceiverBuffer] = {};
  std::size_t index_ = 0;
  bool in_frame_ = false;
  bool escape_ = false;
  std::uint8_t odd_escapes_ = 0;  // what odd escape pairs put into the check beyond DB DC
};

}  // namespace ox::protocol
