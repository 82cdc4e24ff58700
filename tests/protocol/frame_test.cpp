// The frame codec against the unit's wire vectors, every stream fed split at every offset, and a
// random round trip.
#include <gtest/gtest.h>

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
    {"check byte C0 loses the frame, not the next",
     {0xC0, 0x50, 0x01, 0x91, 0xC0, 0xC0, 0x80, 0x00, 0x80},
     {{0x80, {}, 0x80}}},
    {"check byte DB loses the frame, not the next",
     {0xC0, 0x50, 0x01, 0x8A, 0xDB, 0xC0, 0x80, 0x00, 0x80},
     {{0x80, {}, 0x80}}},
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

// Random bodies of every length, escapes made likely, in one stream read in random pieces. A
// frame whose raw check byte is C0 or DB is lost, exactly as from the unit.
TEST(Frame, RandomRoundTripInRandomReads) {
  std::mt19937 rng(12345);
  auto byte = [&] {
    const unsigned r = rng() % 8;
    return std::uint8_t(r == 0 ? 0xC0 : r == 1 ? 0xDB : rng());
  };
  Bytes stream;
  std::vector<Decoded> expected;
  for (int round = 0; round < 4; ++round) {
    for (int len = 0; len <= 255; ++len) {
      Decoded d{byte(), Bytes(std::size_t(len)), 0};
      for (auto& b : d.payload) b = byte();
      const Bytes wire = p::EncodeFrame(d.command, d.payload);
      ASSERT_LE(wire.size(), p::kMaxWireFrame);
      d.check = wire.back();
      if (d.check != 0xC0 && d.check != 0xDB) expected.push_back(d);
      stream.insert(stream.end(), wire.begin(), wire.end());
    }
  }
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
