// Every frame the program, its measurement thread and the library send, with the payloads each
// may give it: which can end in 0xC0 (the unit then drops it), and that MakeSendable leaves none
// that does while it moves one number by the least step.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"

namespace p = ox::protocol;
namespace cmd = ox::protocol::cmd;
using Bytes = std::vector<std::uint8_t>;
using Kind = p::SendChange::Kind;

namespace {

// A Single as the senders give them: mostly ordinary values of every size and sign, now and then
// a zero, a subnormal, an infinity or a NaN.
float RandomSingle(std::mt19937& rng) {
  const unsigned r = rng() % 64;
  if (r == 0) return 0.0f;
  if (r == 1) return -0.0f;
  if (r == 2) return 1e-42f;
  if (r == 3) return INFINITY;
  if (r == 4) return NAN;
  std::uniform_real_distribution<float> mant(-1, 1);
  return std::ldexp(mant(rng), int(rng() % 60) - 30);
}

void Singles(std::mt19937& rng, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p::PutF32(out + 4 * i, RandomSingle(rng));
}

Bytes AnyBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(rng());
  return b;
}

// A sender's command and the payloads it may send (`domain` empty: random ones from `make`).
struct Sender {
  const char* who;
  std::uint8_t command;
  std::function<Bytes(std::mt19937&)> make;
  std::vector<Bytes> domain;  // every payload it can send, when they are few
  bool may_end_in_c0;         // before MakeSendable
};

std::vector<Bytes> Each(int from, int to) {
  std::vector<Bytes> v;
  for (int x = from; x <= to; ++x) v.push_back({std::uint8_t(x)});
  return v;
}

const std::vector<Sender>& Senders() {
  static const std::vector<Sender> senders = {
      {"reboot (program)", cmd::kReboot, nullptr, {{}}, false},
      {"read constants (program, thread, library)", cmd::kGetConst, nullptr, {{}}, false},
      {"version (program, tools)", cmd::kVersion, nullptr, {{}}, false},
      {"read limits (program)", cmd::kGetLimits, nullptr, {{}}, false},
      {"read options (program)", cmd::kGetOptions, nullptr, {{}}, false},
      {"write options (program: bits 0..4 only)", cmd::kPutOptions, nullptr, Each(0, p::option::kUsedMask), false},
      {"read table page (program, library)", cmd::kGetPage, nullptr, Each(0, p::kTablePages - 1), false},
      {"save (program, library)", cmd::kSave, nullptr, {{}, {0x55, 0xAA}}, false},
      {"write constants (program, thread, library)", cmd::kPutConst,
       [](std::mt19937& rng) {
         Bytes b(p::TEEConstThread::kSize);
         // The library passes its caller's bytes as they are: any bit pattern now and then.
         if (rng() % 4 == 0) return AnyBytes(rng, b.size());
         Singles(rng, b.data(), 24);
         return b;
       },
       {}, true},
      {"write limits (program)", cmd::kPutLimits,
       [](std::mt19937& rng) {
         Bytes b(p::TLimitsData::kSize);
         Singles(rng, b.data(), 13);
         return b;
       },
       {}, true},
      {"set values (thread, library)", cmd::kConfig,
       [](std::mt19937& rng) {
         Bytes b(p::TConfigData::kSize);
         Singles(rng, b.data(), 5);
         b[20] = std::uint8_t(rng());
         return b;
       },
       {}, true},
      {"set one output (library)", cmd::kValue,
       [](std::mt19937& rng) {
         Bytes b(5);
         b[0] = std::uint8_t(rng());
         Singles(rng, b.data() + 1, 1);
         return b;
       },
       {}, true},
      {"write table page 2..5 (program, library)", cmd::kPutPage,
       [](std::mt19937& rng) {
         Bytes b(1 + p::kPageSize);
         b[0] = std::uint8_t(2 + rng() % 4);
         Singles(rng, b.data() + 1, 25);
         return b;
       },
       {}, true},
      // Pages 0-1 carry the ADC codes, Words: no Single, yet their check byte can be 0xC0.
      {"write table page 0..1 (program, library)", cmd::kPutPage,
       [](std::mt19937& rng) {
         Bytes b = AnyBytes(rng, 1 + p::kPageSize);
         b[0] = std::uint8_t(rng() % 2);
         return b;
       },
       {}, true},
      // The library passes its caller's two bytes as they are.
      {"channel mode (library)", cmd::kMode, [](std::mt19937& rng) { return AnyBytes(rng, 2); }, {}, true},
      {"short (library)", cmd::kShort, [](std::mt19937& rng) { return AnyBytes(rng, 2); }, {}, true},
  };
  return senders;
}

bool AllSinglesNonFinite(const Bytes& b, std::size_t first, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (std::isfinite(p::GetF32(b.data() + first + 4 * k))) return false;
  return true;
}

// What may differ between the payload as given and as sent: only the reported number, by the
// least step of its kind, with no new byte that needs an escape.
void CheckChange(const Sender& s, const Bytes& given, const Bytes& sent, const p::SendChange& c) {
  SCOPED_TRACE(s.who);
  const std::uint8_t check = p::CheckByte(s.command, sent.data(), std::uint8_t(sent.size()));
  ASSERT_EQ(check, p::EncodeFrame(s.command, sent).back());
  std::size_t width = 0;
  switch (c.kind) {
    case Kind::kNone:
      EXPECT_EQ(sent, given);
      EXPECT_NE(check, 0xC0);
      return;
    case Kind::kImpossible: {
      EXPECT_EQ(sent, given);
      // Only when every Single is infinite or NaN.
      const std::size_t first = s.command == cmd::kValue || s.command == cmd::kPutPage ? 1 : 0;
      const std::size_t count = s.command == cmd::kValue ? 1 : s.command == cmd::kConfig ? 5 : (sent.size() - first) / 4;
      EXPECT_TRUE(s.command != cmd::kPutPage || given[0] >= 2);
      EXPECT_TRUE(AllSinglesNonFinite(given, first, count));
      return;
    }
    case Kind::kSingle: {
      width = 4;
      const float before = p::GetF32(given.data() + c.offset), after = p::GetF32(sent.data() + c.offset);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(before), std::bit_cast<std::uint32_t>(c.single_before));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(after), std::bit_cast<std::uint32_t>(c.single_after));
      EXPECT_TRUE(std::isfinite(after));
      EXPECT_TRUE(after == std::nextafter(before, INFINITY) || after == std::nextafter(before, -INFINITY))
          << before << " -> " << after;
      if (before != 0) {
        EXPECT_EQ(std::signbit(after), std::signbit(before));
      }
      break;
    }
    case Kind::kWord: {
      width = 2;
      ASSERT_EQ(s.command, cmd::kPutPage);
      EXPECT_LT(given[0], 2);
      const int before = p::GetU16(given.data() + c.offset), after = p::GetU16(sent.data() + c.offset);
      EXPECT_EQ(std::abs(after - before), 1);
      EXPECT_EQ(unsigned(before), c.before);
      EXPECT_EQ(unsigned(after), c.after);
      break;
    }
    case Kind::kFlag: {
      width = 1;
      ASSERT_TRUE(s.command == cmd::kMode || s.command == cmd::kShort);
      // The same meaning: the channel by bit 0, the mode or short byte by zero or not.
      EXPECT_EQ(sent[0] & 1, given[0] & 1);
      EXPECT_EQ(sent[1] != 0, given[1] != 0);
      break;
    }
  }
  // Nothing else moved, and the new check byte needs no care either.
  EXPECT_EQ(check == 0xC0 || check == 0xDB, false) << int(check);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i >= c.offset && i < c.offset + width) {
      if (sent[i] != given[i]) {
        EXPECT_TRUE(sent[i] != 0xC0 && sent[i] != 0xDB) << i;
      }
    } else {
      EXPECT_EQ(sent[i], given[i]) << "byte " << i;
    }
  }
  // The number lies on its record's grid.
  if (s.command == cmd::kConfig) {
    EXPECT_LT(c.offset, 20u);  // never the STATUS byte
  } else if (s.command == cmd::kValue) {
    EXPECT_EQ(c.offset, 1u);
  } else if (s.command == cmd::kPutPage) {
    EXPECT_EQ((c.offset - 1) % width, 0u);
  } else if (width == 4) {
    EXPECT_EQ(c.offset % 4, 0u);
  }
}

TEST(SendSafe, FramesWithoutAMovableNumberNeverEndInC0) {
  for (const Sender& s : Senders()) {
    if (s.domain.empty()) continue;
    EXPECT_FALSE(s.may_end_in_c0) << s.who;
    for (Bytes payload : s.domain) {
      EXPECT_NE(p::CheckByte(s.command, payload.data(), std::uint8_t(payload.size())), 0xC0) << s.who;
      const Bytes given = payload;
      const p::SendChange c = p::MakeSendable(s.command, payload.data(), std::uint8_t(payload.size()));
      EXPECT_EQ(c.kind, Kind::kNone);
      EXPECT_EQ(payload, given);
    }
  }
}

// Random payloads of every sender: those that end in 0xC0 are found among them, and after
// MakeSendable none does.
TEST(SendSafe, NoSenderEmitsAFrameEndingInC0) {
  std::mt19937 rng(2024);
  for (const Sender& s : Senders()) {
    if (!s.make) continue;
    int ended_in_c0 = 0, changed = 0;
    for (int i = 0; i < 20000; ++i) {
      Bytes payload = s.make(rng);
      const Bytes given = payload;
      const bool c0 = p::CheckByte(s.command, payload.data(), std::uint8_t(payload.size())) == 0xC0;
      ended_in_c0 += c0;
      const p::SendChange c = p::MakeSendable(s.command, payload.data(), std::uint8_t(payload.size()));
      changed += c.Changed();
      EXPECT_EQ(c.kind != Kind::kNone, c0) << s.who;
      CheckChange(s, given, payload, c);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(ended_in_c0, 40) << s.who;  // about one in 256
    EXPECT_GT(changed, 0) << s.who;
  }
}

// The record forms keep in the record what goes on the wire.
TEST(SendSafe, RecordFormsKeepTheValueSent) {
  // Constants whose frame ends in C0: the last Single's low byte chosen for it.
  p::TEEConstThread k = p::ConstFromArray({1.5f, 2.5f, -3.25f, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  std::uint8_t b[p::TEEConstThread::kSize];
  for (int low = 0; low < 256; ++low) {
    p::EncodeConst(k, b);
    b[92] = std::uint8_t(low);
    if (p::CheckByte(cmd::kPutConst, b, sizeof b) == 0xC0) break;
  }
  k = p::DecodeConst(b);
  const p::TEEConstThread before = k;
  const p::SendChange c = p::MakeSendable(k);
  ASSERT_EQ(c.kind, Kind::kSingle);
  EXPECT_EQ(c.offset, 0u);  // the first Single, one step toward zero
  EXPECT_EQ(k.I_slope[0], std::nextafter(1.5f, 0.0f));
  EXPECT_EQ(k.I_slope[0], c.single_after);
  p::EncodeConst(k, b);
  EXPECT_NE(p::CheckByte(cmd::kPutConst, b, sizeof b), 0xC0);
  EXPECT_EQ(std::memcmp(&k.I_slope[1], &before.I_slope[1], p::TEEConstThread::kSize - 4), 0);
  // A record that was fine stays as it is.
  const p::TEEConstThread fine = k;
  EXPECT_EQ(p::MakeSendable(k).kind, Kind::kNone);
  EXPECT_EQ(std::memcmp(&k, &fine, sizeof k), 0);

  // Limits, set values and a table page go the same way.
  std::mt19937 rng(9);
  int limits = 0, configs = 0, pages = 0;
  for (int i = 0; i < 10000; ++i) {
    std::array<float, 13> a;
    for (float& x : a) x = RandomSingle(rng);
    p::TLimitsData l = p::LimitsFromArray(a);
    const p::SendChange cl = p::MakeSendable(l);
    std::uint8_t lb[p::TLimitsData::kSize];
    p::EncodeLimits(l, lb);
    if (cl.Sendable()) {
      EXPECT_NE(p::CheckByte(cmd::kPutLimits, lb, sizeof lb), 0xC0);
    }
    limits += cl.Changed();

    p::TConfigData f{RandomSingle(rng), RandomSingle(rng), RandomSingle(rng), RandomSingle(rng), RandomSingle(rng),
                     std::uint8_t(rng())};
    const std::uint8_t status = f.STATUS;
    const p::SendChange cf = p::MakeSendable(f);
    std::uint8_t fb[p::TConfigData::kSize];
    p::EncodeConfig(f, fb);
    if (cf.Sendable()) {
      EXPECT_NE(p::CheckByte(cmd::kConfig, fb, sizeof fb), 0xC0);
    }
    EXPECT_EQ(f.STATUS, status);
    configs += cf.Changed();

    p::TTempTable t;
    for (auto& x : t.adc) x = std::uint16_t(rng());
    for (auto& x : t.temp) x = RandomSingle(rng);
    const int page = int(rng() % p::kTablePages);
    const p::SendChange cp = p::MakeSendablePage(t, page);
    std::uint8_t all[p::kTableBytes], payload[1 + p::kPageSize];
    p::EncodeTable(t, all);
    payload[0] = std::uint8_t(page);
    std::memcpy(payload + 1, all + 100 * page, 100);
    if (cp.Sendable()) {
      EXPECT_NE(p::CheckByte(cmd::kPutPage, payload, sizeof payload), 0xC0);
    }
    pages += cp.Changed();
  }
  EXPECT_GT(limits, 20);
  EXPECT_GT(configs, 20);
  EXPECT_GT(pages, 20);
}

// The neighbours of the values that need care: zeros move away from zero, subnormals and the
// largest finite value stay finite, NaN and infinity never move.
TEST(SendSafe, SingleNeighboursAtTheEdges) {
  struct Case {
    float value;
    bool movable;
  } cases[] = {
      {0.0f, true}, {-0.0f, true}, {1e-45f, true}, {-1e-45f, true}, {3.4028235e38f, true},
      {-3.4028235e38f, true}, {1.0f, true}, {-2.0f, true}, {INFINITY, false}, {-INFINITY, false}, {NAN, false},
  };
  for (const Case& c : cases) {
    // A 0x56 frame whose output byte makes the check 0xC0.
    std::uint8_t payload[5];
    p::PutF32(payload + 1, c.value);
    bool found = false;
    for (int out = 0; out < 256 && !found; ++out) {
      payload[0] = std::uint8_t(out);
      found = p::CheckByte(cmd::kValue, payload, 5) == 0xC0;
    }
    ASSERT_TRUE(found) << c.value;
    const p::SendChange ch = p::MakeSendable(cmd::kValue, payload, 5);
    EXPECT_EQ(ch.Sendable(), c.movable) << c.value;
    if (!c.movable) continue;
    const float after = p::GetF32(payload + 1);
    EXPECT_TRUE(std::isfinite(after)) << c.value;
    EXPECT_NE(p::CheckByte(cmd::kValue, payload, 5), 0xC0);
    EXPECT_TRUE(after == std::nextafter(c.value, INFINITY) || after == std::nextafter(c.value, -INFINITY)) << c.value;
  }
}

}  // namespace
