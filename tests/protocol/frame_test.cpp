// The frame codec against the unit's wire vectors, every stream fed split at every offset, and a
// random round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace p = ox::protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Decoded {
  std::uint8_t command;
  Bytes payload;
  std::uint8_t check;
  bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> FeedSplit(const Bytes& wire, std::size_t split) {
  p::FrameReceiver rx;
  std::vector<Decoded> out;
  auto take = [&](const p::Frame& f) { out.push_back({f.command, {f.payload, f.payload + f.length}, f.check}); };
  rx.Feed(wire.data(), split, take);
  rx.Feed(wire.data() + split, wire.size() - split, take);
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (auto x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Encoder vectors: the body encodes to exactly these wire bytes and decodes back.
struct EncodeCase {
  std::uint8_t command;
  Bytes payload;
  Bytes wire;
};
const EncodeCase kEncode[] = {
    {0x50, {}, {0xC0, 0x50, 0x00, 0x50}},
    {0x42, {}, {0xC0, 0x42, 0x00, 0x42}},
    {0x80, {}, {0xC0, 0x80, 0x00, 0x80}},
    {0x50, {0x01}, {0xC0, 0x50, 0x01, 0x01, 0x50}},
    {0x53, {0x00, 0x01}, {0xC0, 0x53, 0x02, 0x00, 0x01, 0x50}},
    {0x73, {}, {0xC0, 0x73, 0x00, 0x73}},
    {0x73, {0x55, 0xAA}, {0xC0, 0x73, 0x02, 0x55, 0xAA, 0x8E}},
    // -2.0 as a Single holds 0xC0: escaped, and the escape pair (not 0xC0) enters the check.
    {0x56, {0x00, 0x00, 0x00, 0x00, 0xC0}, {0xC0, 0x56, 0x05, 0x00, 0x00, 0x00, 0x00, 0xDB, 0xDC, 0x54}},
    {0x56, {0x01, 0x00, 0x00, 0xC0, 0x3F}, {0xC0, 0x56, 0x05, 0x01, 0x00, 0x00, 0xDB, 0xDC, 0x3F, 0x6A}},
    // 0xC0 and 0xDB xor 0x07 and 0x06 into the check: 0x41 ^ 0x02 ^ 0x07 ^ 0x06 = 0x42.
    {0x41, {0xC0, 0xDB}, {0xC0, 0x41, 0x02, 0xDB, 0xDC, 0xDB, 0xDD, 0x42}},
    // An escaped length byte.
    {0x4D, Bytes(0xC0, 0x11), {}},
};

TEST(Frame, EncodesTheUnitsVectorsAndDecodesThemBack) {
  for (const auto& c : kEncode) {
    const Bytes wire = p::EncodeFrame(c.command, c.payload);
    if (!c.wire.empty()) {
      EXPECT_EQ(wire, c.wire) << Hex(wire);
    }
    std::uint8_t fixed[p::kMaxWireFrame];
    ASSERT_EQ(p::EncodeFrame(c.command, c.payload.data(), std::uint8_t(c.payload.size()), fixed), wire.size());
    EXPECT_EQ(Bytes(fixed, fixed + wire.size()), wire);
    for (std::size_t split = 0; split <= wire.size(); ++split) {
      const auto frames = FeedSplit(wire, split);
      ASSERT_EQ(frames.size(), 1u) << Hex(wire) << " split " << split;
      EXPECT_EQ(frames[0], (Decoded{c.command, c.payload, wire.back()}));
    }
  }
}

// Decoder vectors: what a receiver makes of these streams, whatever the read boundaries.
struct DecodeCase {
  const char* what;
  Bytes stream;
  std::vector<Decoded> frames;
};
const DecodeCase kDecode[] = {
    {"garbage before the start byte", {0x11, 0xDB, 0x50, 0x00, 0xC0, 0x50, 0x00, 0x50}, {{0x50, {}, 0x50}}},
    {"two start bytes in a row", {0xC0, 0xC0, 0x50, 0x00, 0x50}, {{0x50, {}, 0x50}}},
    {"start bytes only", {0xC0, 0xC0}, {}},
    {"L = 0 needs its third byte", {0xC0, 0x80, 0x00}, {}},
    {"wrong check byte is delivered", {0xC0, 0x50, 0x01, 0x07, 0x00}, {{0x50, {0x07}, 0x00}}},
    {"DB DD, DB DC and DB followed by another byte",
     {0xC0, 0x41, 0x03, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0x41, 0x99},
     {{0x41, {0xDB, 0xC0, 0xC0}, 0x99}}},
    {"DB then C0 restarts", {0xC0, 0x41, 0x01, 0xDB, 0xC0, 0x50, 0x00, 0x50}, {{0x50, {}, 0x50}}},
    {"check byte C0, then the next frame's start",
     {0xC0, 0x50, 0x01, 0x91, 0xC0, 0xC0, 0x80, 0x00, 0x80},
     {{0x50, {0x91}, 0xC0}, {0x80, {}, 0x80}}},
    {"check byte C0 is also the next frame's start",
     {0xC0, 0x50, 0x01, 0x91, 0xC0, 0x80, 0x00, 0x80},
     {{0x50, {0x91}, 0xC0}, {0x80, {}, 0x80}}},
    {"check byte DB, then the next frame",
     {0xC0, 0x50, 0x01, 0x8A, 0xDB, 0xC0, 0x80, 0x00, 0x80},
     {{0x50, {0x8A}, 0xDB}, {0x80, {}, 0x80}}},
    {"C0 at the check position that is not the check starts a frame only",
     {0xC0, 0x50, 0x01, 0x92, 0xC0, 0x80, 0x00, 0x80},
     {{0x80, {}, 0x80}}},
    // DB 41 decodes as C0 but puts DB ^ 41 into the check: 41 ^ 02 ^ 9A ^ 19 = C0.
    {"check C0 after an odd escape pair", {0xC0, 0x41, 0x02, 0xDB, 0x41, 0x19, 0xC0}, {{0x41, {0xC0, 0x19}, 0xC0}}},
    // DB DB 00 decodes as one C0; both escapes are on the wire: 41 ^ 02 ^ DB ^ DB ^ 00 ^ 83 = C0.
    {"check C0 after a doubled escape", {0xC0, 0x41, 0x02, 0xDB, 0xDB, 0x00, 0x83, 0xC0}, {{0x41, {0xC0, 0x83}, 0xC0}}},
    {"the same body escaped properly does not xor to C0",
     {0xC0, 0x41, 0x02, 0xDB, 0xDC, 0x19, 0xC0, 0x80, 0x00, 0x80},
     {{0x80, {}, 0x80}}},
    {"DB at the check position is no escape", {0xC0, 0x50, 0x01, 0x8A, 0xDB, 0xDC}, {{0x50, {0x8A}, 0xDB}}},
    {"a frame cut short by a new start", {0xC0, 0x4D, 0x26, 0x01, 0x02, 0xC0, 0x80, 0x00, 0x80}, {{0x80, {}, 0x80}}},
    {"bytes after a complete frame are ignored", {0xC0, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80}, {{0x80, {}, 0x80}}},
    {"two frames back to back",
     {0xC0, 0x50, 0x01, 0x07, 0x56, 0xC0, 0x80, 0x00, 0x80},
     {{0x50, {0x07}, 0x56}, {0x80, {}, 0x80}}},
};

TEST(Frame, DecodesStreamsSplitAtEveryOffset) {
  for (const auto& c : kDecode) {
    for (std::size_t split = 0; split <= c.stream.size(); ++split) {
      EXPECT_EQ(FeedSplit(c.stream, split), c.frames) << c.what << ", split " << split;
    }
  }
}

TEST(Frame, ResetForgetsAPartialFrame) {
  p::FrameReceiver rx;
  for (std::uint8_t b : {0xC0, 0x50, 0x01, 0xDB}) rx.Feed(b);
  EXPECT_TRUE(rx.InFrame());
  rx.Reset();
  EXPECT_FALSE(rx.InFrame());
  EXPECT_FALSE(rx.Feed(0x07));
  EXPECT_FALSE(rx.Feed(0x56));
  int n = 0;
  const Bytes ack{0xC0, 0x80, 0x00, 0x80};
  rx.Feed(ack.data(), ack.size(), [&](const p::Frame& f) { n += f.command == 0x80; });
  EXPECT_EQ(n, 1);
}

// The escaped-body xor of (command, payload), as the encoder sends it.
std::uint8_t CheckOf(std::uint8_t command, const Bytes& payload) { return p::EncodeFrame(command, payload).back(); }

// A frame of `length` bytes whose check byte is `want`: its last payload byte is chosen for it.
Decoded WithCheck(std::uint8_t command, Bytes payload, std::uint8_t want) {
  for (int b = 0; b < 256; ++b) {
    payload.back() = std::uint8_t(b);
    if (CheckOf(command, payload) == want) return {command, payload, want};
  }
  ADD_FAILURE() << "no last byte gives check " << int(want);
  return {command, payload, want};
}

// A measurement record with the readings a unit sends (negative values put C0 into it).
Bytes Record(float u1) {
  Bytes b(38);
  const float values[] = {1e-4f, u1, -3e-5f, 5.0f, 1000.0f, 204.3f, 20000.0f};
  for (int i = 0; i < 7; ++i) std::memcpy(b.data() + 4 * i, &values[i], 4);
  b[36] = 0x80;
  return b;
}

// Frames with every kind of check byte; each is delivered whatever comes before or after it.
struct CheckCase {
  const char* what;
  Decoded frame;
};
const CheckCase kChecks[] = {
    {"ordinary check byte", {0x50, {0x07}, 0x56}},
    {"check C0", {0x50, {0x91}, 0xC0}},
    {"check DB", {0x50, {0x8A}, 0xDB}},
    {"check C0 after an escaped C0", {0x41, {0xC0, 0x84}, 0xC0}},
    {"check DB after an escaped DB", {0x41, {0xDB, 0x9E}, 0xDB}},
    {"measurement, check C0", WithCheck(0x4D, Record(-2.0f), 0xC0)},
    {"measurement, check DB", WithCheck(0x4D, Record(-2.5f), 0xDB)},
    {"measurement, ordinary check", WithCheck(0x4D, Record(-1.0f), 0x11)},
    {"255 payload bytes, check C0", WithCheck(0x54, Bytes(255, 0x3C), 0xC0)},
    {"255 payload bytes, check DB", WithCheck(0x54, Bytes(255, 0xC0), 0xDB)},
};

// What may stand before a frame: nothing, a frame cut short (its start byte restarts it), or a
// frame cut just before its check byte, so that the next start byte lands on its check position.
const Bytes kBefore[] = {
    {},
    {0xC0, 0x4D, 0x26, 0x01, 0x02},
    {0xC0, 0x50, 0x01, 0x92},
    {0x11, 0x22},
};

TEST(Frame, DeliversEveryCheckByteWholeAndSplitAfterACutFrame) {
  const Bytes ack{0xC0, 0x80, 0x00, 0x80};
  for (const auto& c : kChecks) {
    const Bytes wire = p::EncodeFrame(c.frame.command, c.frame.payload);
    ASSERT_EQ(wire.back(), c.frame.check) << c.what;
    for (const Bytes& before : kBefore) {
      for (bool ack_after : {false, true}) {
        Bytes stream = before;
        stream.insert(stream.end(), wire.begin(), wire.end());
        std::vector<Decoded> want{c.frame};
        if (ack_after) {
          stream.insert(stream.end(), ack.begin(), ack.end());
          want.push_back({0x80, {}, 0x80});
        }
        for (std::size_t split = 0; split <= stream.size(); ++split) {
          EXPECT_EQ(FeedSplit(stream, split), want) << c.what << ": " << Hex(stream) << " split " << split;
        }
        // Byte by byte, as a reader of one byte at a time sees it.
        p::FrameReceiver rx;
        std::vector<Decoded> got;
        for (std::uint8_t b : stream) {
          if (rx.Feed(b)) {
            const p::Frame f = rx.Current();
            got.push_back({f.command, {f.payload, f.payload + f.length}, f.check});
          }
        }
        EXPECT_EQ(got, want) << c.what << ": " << Hex(stream);
      }
    }
  }
}

// Random bodies of every length, escapes made likely, in one stream read in random pieces:
// every frame arrives, whatever its check byte.
TEST(Frame, RandomRoundTripInRandomReads) {
  std::mt19937 rng(12345);
  auto byte = [&] {
    const unsigned r = rng() % 8;
    return std::uint8_t(r == 0 ? 0xC0 : r == 1 ? 0xDB : rng());
  };
  Bytes stream;
  std::vector<Decoded> expected;
  int c0 = 0, db = 0;
  for (int round = 0; round < 8; ++round) {
    for (int len = 0; len <= 255; ++len) {
      Decoded d{byte(), Bytes(std::size_t(len)), 0};
      for (auto& b : d.payload) b = byte();
      const Bytes wire = p::EncodeFrame(d.command, d.payload);
      ASSERT_LE(wire.size(), p::kMaxWireFrame);
      d.check = wire.back();
      c0 += d.check == 0xC0;
      db += d.check == 0xDB;
      expected.push_back(d);
      stream.insert(stream.end(), wire.begin(), wire.end());
    }
  }
  EXPECT_GT(c0, 0);
  EXPECT_GT(db, 0);
  p::FrameReceiver rx;
  std::vector<Decoded> got;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(stream.size() - at, rng() % 600);
    rx.Feed(stream.data() + at, n, [&](const p::Frame& f) {
      got.push_back({f.command, {f.payload, f.payload + f.length}, f.check});
    });
    at += n;
  }
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
