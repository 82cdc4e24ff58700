/*
 * Repairs host frames whose check byte would equal the frame-start byte by nudging one payload
 * number. CheckByte folds command, length and payload into an XOR in which each escaped byte
 * counts as its escape pair, and MakeSendable acts only when that XOR is the start byte. LayoutOf
 * finds where the command's movable numbers lie. MoveSingle, MoveWord or MoveFlag then tries
 * candidates in order and writes the first one that Fits accepts into the payload. The record
 * forms encode a record, run this on its bytes and decode the result back.
 */
#include "protocol/sendsafe.h"

#include <cmath>
#include <cstring>

#include "protocol/commands.h"
#include "protocol/frame.h"

namespace ox::protocol {
namespace {

// What a body byte puts into the check: an escaped byte its escape pair.
std::uint8_t OnWire(std::uint8_t b) {
  // Both bytes of an escape pair are sent, so the check takes their XOR in place of the byte
  // itself.
  if (b == kFrameStart) return kFrameEscape ^ kEscapedStart;
  if (b == kFrameEscape) return kFrameEscape ^ kEscapedEscape;
  return b;
}

bool Special(std::uint8_t b) { return b == kFrameStart || b == kFrameEscape; }

// Whether replacing the n bytes at p by `to` gives a check byte the unit takes, with no new
// byte that needs an escape.
bool Fits(std::uint8_t check, const std::uint8_t* p, const std::uint8_t* to, std::size_t n) {
  // Each changed byte takes its old contribution out of the check and adds its new one. Bytes left
  // equal are skipped, so a special byte that is not changed is allowed.
  for (std::size_t i = 0; i < n; ++i) {
    if (to[i] == p[i]) continue;
    if (Special(to[i])) return false;
    check ^= OnWire(p[i]) ^ OnWire(to[i]);
  }
  // The resulting check must be neither the start byte nor the escape byte.
  return !Special(check);
}

// Where the movable numbers of a payload lie.
struct Layout {
  std::size_t first = 0, count = 0, width = 0;  // `count` numbers of `width` bytes from `first`
  SendChange::Kind kind = SendChange::Kind::kNone;
};

Layout LayoutOf(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  using K = SendChange::Kind;
  auto singles = [&](std::size_t first, std::size_t count) {
    // When the payload is too short to hold the numbers, an empty Layout (kind kNone) leaves the
    // frame unmoved.
    return first + 4 * count <= length ? Layout{first, count, 4, K::kSingle} : Layout{};
  };
  switch (command) {
    case cmd::kPutConst: return singles(0, TEEConstThread::kSize / 4);
    case cmd::kPutLimits: return singles(0, TLimitsData::kSize / 4);
    case cmd::kConfig: return singles(0, 5);
    // One Single follows a leading byte.
    case cmd::kValue: return singles(1, 1);
    case cmd::kPutPage:
      // payload[0] is the page number; a page outside 0-5 or a short payload has nothing to move.
      if (length < 1 + kPageSize || payload[0] >= kTablePages) return {};
      // Pages 2-5 carry 25 Singles; pages 0-1 carry fifty ADC codes.
      if (payload[0] >= 2) return singles(1, kPageSize / 4);
      return {1, kPageSize / 2, 2, K::kWord};
    case cmd::kMode:
    case cmd::kShort:
      return length >= 2 ? Layout{0, 2, 1, K::kFlag} : Layout{};
    default: return {};
  }
}

// The Single at p moved one unit in the last place toward zero (toward_zero) or away from it.
float Neighbour(float v, bool toward_zero) {
  // Plus zero counts as positive and minus zero as negative, so the direction follows the sign
  // bit. For 1.0f toward zero the result is the next float down, 0.99999994.
  const bool positive = v > 0 || (v == 0 && !std::signbit(v));
  const bool down = positive == toward_zero;
  return std::nextafter(v, down ? -INFINITY : INFINITY);
}

bool MoveSingle(std::uint8_t check, std::uint8_t* payload, const Layout& l, bool normal_only, SendChange* out) {
  for (std::size_t k = 0; k < l.count; ++k) {
    std::uint8_t* p = payload + l.first + 4 * k;
    const float v = GetF32(p);
    // Infinities and NaN never move. The first pass (normal_only) takes normal values; the second
    // takes zeros and subnormals.
    if (!std::isfinite(v) || std::isnormal(v) != normal_only) continue;
    for (bool toward_zero : {true, false}) {
      if (v == 0 && toward_zero) continue;  // zero has no neighbour nearer to zero
      const float w = Neighbour(v, toward_zero);
      // Moving away from zero from the largest float gives infinity, which is refused.
      if (!std::isfinite(w)) continue;
      std::uint8_t to[4];
      PutF32(to, w);
      if (!Fits(check, p, to, 4)) continue;
      // The payload is written only once a candidate fits, so a failed search leaves it unchanged.
      std::memcpy(p, to, 4);
      *out = {SendChange::Kind::kSingle, l.first + 4 * k, v, w};
      return true;
    }
  }
  return false;
}

bool MoveWord(std::uint8_t check, std::uint8_t* payload, const Layout& l, SendChange* out) {
  for (std::size_t k = 0; k < l.count; ++k) {
    std::uint8_t* p = payload + l.first + 2 * k;
    const unsigned v = GetU16(p);
    for (int step : {-1, 1}) {
      // Tries -1 first, then +1, and never wraps past 0 or 0xFFFF.
      if ((v == 0 && step < 0) || (v == 0xFFFF && step > 0)) continue;
      const auto w = std::uint16_t(int(v) + step);
      std::uint8_t to[2];
      PutU16(to, w);
      if (!Fits(check, p, to, 2)) continue;
      std::memcpy(p, to, 2);
      *out = {SendChange::Kind::kWord, l.first + 2 * k, 0, 0, v, w};
      return true;
    }
  }
  return false;
}

// Mode and short: the second byte means only zero or non-zero, the channel byte only its bit 0.
bool MoveFlag(std::uint8_t check, std::uint8_t* payload, SendChange* out) {
  auto take = [&](std::size_t at, std::uint8_t to) {
    // A value equal to the current one would change nothing and is skipped.
    if (to == payload[at] || !Fits(check, payload + at, &to, 1)) return false;
    *out = {SendChange::Kind::kFlag, at, 0, 0, payload[at], to};
    payload[at] = to;
    return true;
  };
  // A non-zero second byte may take any other non-zero value; a zero second byte must stay zero.
  if (payload[1] != 0) {
    for (int to = 1; to < 256; ++to)
      if (take(1, std::uint8_t(to))) return true;
  }
  const std::uint8_t bit0 = payload[0] & 1;
  // The channel byte keeps bit 0 and tries the 128 settings of its upper seven bits.
  for (int high = 0; high < 128; ++high)
    if (take(0, std::uint8_t(bit0 | (high << 1)))) return true;
  return false;
}

}  // namespace

std::uint8_t CheckByte(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  // The length byte is covered, as well as the command and every payload byte.
  std::uint8_t check = OnWire(command) ^ OnWire(length);
  for (std::size_t i = 0; i < length; ++i) check ^= OnWire(payload[i]);
  return check;
}

SendChange MakeSendable(std::uint8_t command, std::uint8_t* payload, std::uint8_t length) {
  SendChange change;
  const std::uint8_t check = CheckByte(command, payload, length);
  // Only a check equal to the start byte needs a change; any other frame is returned as kNone.
  if (check != kFrameStart) return change;
  const Layout l = LayoutOf(command, payload, length);
  bool moved = false;
  switch (l.kind) {
    case SendChange::Kind::kSingle:
      // Normal values are tried across the whole record before any zero or subnormal.
      moved = MoveSingle(check, payload, l, true, &change) || MoveSingle(check, payload, l, false, &change);
      break;
    case SendChange::Kind::kWord: moved = MoveWord(check, payload, l, &change); break;
    case SendChange::Kind::kFlag: moved = MoveFlag(check, payload, &change); break;
    default: break;
  }
  // kImpossible also covers a command that has no Layout.
  if (!moved) change = {SendChange::Kind::kImpossible};
  return change;
}

SendChange MakeSendable(TEEConstThread& constants) {
  std::uint8_t b[TEEConstThread::kSize];
  EncodeConst(constants, b);
  const SendChange c = MakeSendable(cmd::kPutConst, b, sizeof b);
  // Decoding the moved bytes leaves in the record exactly the value that will be sent.
  if (c.Changed()) constants = DecodeConst(b);
  return c;
}

SendChange MakeSendable(TLimitsData& limits) {
  std::uint8_t b[TLimitsData::kSize];
  EncodeLimits(limits, b);
  const SendChange c = MakeSendable(cmd::kPutLimits, b, sizeof b);
  if (c.Changed()) limits = DecodeLimits(b);
  return c;
}

SendChange MakeSendable(TConfigData& config) {
  std::uint8_t b[TConfigData::kSize];
  EncodeConfig(config, b);
  const SendChange c = MakeSendable(cmd::kConfig, b, sizeof b);
  if (c.Changed()) config = DecodeConfig(b);
  return c;
}

SendChange MakeSendablePage(TTempTable& table, int page) {
  // A page outside 0-5 is refused without touching the table.
  if (page < 0 || page >= kTablePages) return {SendChange::Kind::kImpossible};
  std::uint8_t all[kTableBytes];
  EncodeTable(table, all);
  std::uint8_t payload[1 + kPageSize];
  payload[0] = std::uint8_t(page);
  std::memcpy(payload + 1, all + kPageSize * std::size_t(page), kPageSize);
  const SendChange c = MakeSendable(cmd::kPutPage, payload, sizeof payload);
  if (c.Changed()) {
    // The moved page is copied back into the whole encoded table, which is then decoded again.
    std::memcpy(all + kPageSize * std::size_t(page), payload + 1, kPageSize);
    table = DecodeTable(all);
  }
  return c;
}

}  // namespace ox::protocol
