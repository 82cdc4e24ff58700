/*
 * Converts the unit's packed records between their field structs and little-endian wire bytes. The
 * byte helpers build every number from shifts, so the wire form does not depend on host byte
 * order, and each record codec walks its fields at fixed offsets with them. Constants and limits
 * go through float arrays copied from the struct, which the header's size and offset checks hold
 * to record order. The table, version and byte-reversal helpers work on raw payload bytes in the
 * same way.
 */
#include "protocol/records.h"

#include <bit>
#include <cstring>

#include "protocol/commands.h"

namespace ox::protocol {

// Low byte first: 0x1234 is written as 0x34 then 0x12.
void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t GetU16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void PutF32(std::uint8_t* p, float v) {
  // The float's bit pattern is taken as an integer and stored low byte first, so 1.0f (0x3F800000)
  // goes out as 00 00 80 3F.
  const auto u = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
float GetF32(const std::uint8_t* p) {
  const std::uint32_t u = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                          (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  return std::bit_cast<float>(u);
}

namespace {
// Writes/reads a run of Singles starting at p.
void PutFloats(std::uint8_t* p, const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) PutF32(p + 4 * i, v[i]);
}
void GetFloats(const std::uint8_t* p, float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] = GetF32(p + 4 * i);
}
}  // namespace

void EncodeMeas(const TMeasData& r, std::uint8_t* out) {
  // The seven Singles fill bytes 0-27, BATP sits at 28, BATN at 30, HEATER at 32-35, STATUS at 36
  // and BBERROR at 37, which makes 38 bytes in all (kSize).
  const float f[7] = {r.I1, r.U1, r.I2, r.U2, r.P, r.T, r.R};
  PutFloats(out, f, 7);
  PutU16(out + 28, r.BATP);
  PutU16(out + 30, r.BATN);
  PutF32(out + 32, r.HEATER);
  out[36] = r.STATUS;
  out[37] = r.BBERROR;
}

TMeasData DecodeMeas(const std::uint8_t* in) {
  TMeasData r;
  float f[7];
  GetFloats(in, f, 7);
  r.I1 = f[0]; r.U1 = f[1]; r.I2 = f[2]; r.U2 = f[3]; r.P = f[4]; r.T = f[5]; r.R = f[6];
  r.BATP = GetU16(in + 28);
  r.BATN = GetU16(in + 30);
  r.HEATER = GetF32(in + 32);
  r.STATUS = in[36];
  r.BBERROR = in[37];
  return r;
}

void EncodeConfig(const TConfigData& r, std::uint8_t* out) {
  // Five Singles fill bytes 0-19 and STATUS sits at 20, which makes 21 bytes in all.
  const float f[5] = {r.I1, r.U1, r.I2, r.U2, r.HEATER};
  PutFloats(out, f, 5);
  out[20] = r.STATUS;
}

TConfigData DecodeConfig(const std::uint8_t* in) {
  TConfigData r;
  float f[5];
  GetFloats(in, f, 5);
  r.I1 = f[0]; r.U1 = f[1]; r.I2 = f[2]; r.U2 = f[3]; r.HEATER = f[4];
  r.STATUS = in[20];
  return r;
}

std::array<float, 24> ConstToArray(const TEEConstThread& r) {
  std::array<float, 24> a{};
  static_assert(sizeof(a) == sizeof(r));
  std::memcpy(a.data(), &r, sizeof r);  // same layout: 24 floats, no padding (checked in header)
  return a;
}
TEEConstThread ConstFromArray(const std::array<float, 24>& a) {
  TEEConstThread r;
  // Copies the array back over the struct's bytes; this holds only while the record is 24 floats
  // in order, as the header's checks require.
  std::memcpy(static_cast<void*>(&r), a.data(), sizeof r);
  return r;
}
void EncodeConst(const TEEConstThread& r, std::uint8_t* out) {
  const auto a = ConstToArray(r);
  PutFloats(out, a.data(), a.size());
}
TEEConstThread DecodeConst(const std::uint8_t* in) {
  std::array<float, 24> a{};
  GetFloats(in, a.data(), a.size());
  return ConstFromArray(a);
}

std::array<float, 13> LimitsToArray(const TLimitsData& r) {
  std::array<float, 13> a{};
  static_assert(sizeof(a) == sizeof(r));
  std::memcpy(a.data(), &r, sizeof r);
  return a;
}
TLimitsData LimitsFromArray(const std::array<float, 13>& a) {
  TLimitsData r;
  std::memcpy(static_cast<void*>(&r), a.data(), sizeof r);
  return r;
}
void EncodeLimits(const TLimitsData& r, std::uint8_t* out) {
  const auto a = LimitsToArray(r);
  PutFloats(out, a.data(), a.size());
}
TLimitsData DecodeLimits(const std::uint8_t* in) {
  std::array<float, 13> a{};
  GetFloats(in, a.data(), a.size());
  return LimitsFromArray(a);
}

void EncodeTable(const TTempTable& t, std::uint8_t* out) {
  // The 100 codes take bytes 0-199 (pages 0-1) and the 100 temperatures start at byte 200 (pages
  // 2-5), 600 bytes in all.
  for (int i = 0; i < kTableRows; ++i) PutU16(out + 2 * i, t.adc[i]);
  PutFloats(out + 200, t.temp.data(), kTableRows);
}
TTempTable DecodeTable(const std::uint8_t* in) {
  TTempTable t;
  for (int i = 0; i < kTableRows; ++i) t.adc[i] = GetU16(in + 2 * i);
  GetFloats(in + 200, t.temp.data(), kTableRows);
  return t;
}

void ReverseMeasBytes(const std::uint8_t* in, std::uint8_t* out) {
  // Reverses the n bytes at off. in and out must be separate buffers: with one buffer, a written
  // byte would overwrite one still to be read.
  auto rev = [&](int off, int n) {
    for (int i = 0; i < n; ++i) out[off + i] = in[off + n - 1 - i];
  };
  for (int i = 0; i < 7; ++i) rev(4 * i, 4);
  rev(28, 2);
  rev(30, 2);
  rev(32, 4);
  // STATUS and BBERROR are single bytes and are copied unchanged.
  out[36] = in[36];
  out[37] = in[37];
}

std::string VersionFromPayload(const std::uint8_t* payload, std::size_t length) {
  // strnlen stops at the first zero or at length, so a payload with no zero is taken whole. A text
  // no longer than the prefix gives an empty string.
  const std::size_t n = strnlen(reinterpret_cast<const char*>(payload), length);
  std::string text(reinterpret_cast<const char*>(payload), n);
  return text.size() > std::size_t(kVersionPrefixLength) ? text.substr(kVersionPrefixLength) : std::string();
}

}  // namespace ox::protocol
