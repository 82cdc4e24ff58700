// Record layouts against hand-made little-endian byte strings.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "protocol/records.h"

namespace p = ox::protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 1.0, -2.0, 0.5, 1.5, 3.0, 4.0, 5.0 | 0x1234, 0xABCD | 10.0 | STATUS 0x8C | BBERROR 0x07
const Bytes kMeas = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00,
                     0x00, 0xC0, 0x3F, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00,
                     0xA0, 0x40, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00, 0x20, 0x41, 0x8C, 0x07};

// Encodes a record built from the listed values and checks it matches kMeas byte for byte, then
// decodes kMeas and spot-checks fields, so both directions agree on one layout.
TEST(Records, MeasurementRecordLayout) {
  // The layout is seven Singles, two Words, one Single and two bytes: 28 + 4 + 4 + 2 = 38; a size
  // mismatch would make the byte comparisons below meaningless.
  ASSERT_EQ(kMeas.size(), p::TMeasData::kSize);
  const p::TMeasData m{1.0f, -2.0f, 0.5f, 1.5f, 3.0f, 4.0f, 5.0f, 0x1234, 0xABCD, 10.0f, 0x8C, 0x07};
  Bytes out(p::TMeasData::kSize);
  p::EncodeMeas(m, out.data());
  EXPECT_EQ(out, kMeas);
  const auto back = p::DecodeMeas(kMeas.data());
  EXPECT_EQ(back.U1, -2.0f);
  EXPECT_EQ(back.R, 5.0f);
  EXPECT_EQ(back.BATP, 0x1234);
  EXPECT_EQ(back.BATN, 0xABCD);
  EXPECT_EQ(back.HEATER, 10.0f);
  EXPECT_EQ(back.STATUS, 0x8C);
  EXPECT_EQ(back.BBERROR, 0x07);

  // The big-endian view reverses every number and keeps the two single bytes.
  const Bytes reversed = {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F,
                          0xC0, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00, 0x40, 0xA0,
                          0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0x41, 0x20, 0x00, 0x00, 0x8C, 0x07};
  Bytes rev(38);
  // ReverseMeasBytes writes 38 bytes into rev, the record size asserted at the top.
  p::ReverseMeasBytes(kMeas.data(), rev.data());
  EXPECT_EQ(rev, reversed);
}

TEST(Records, ConfigRecordLayout) {
  const Bytes want = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40,
                      0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xA0, 0x40, 0x0C};
  Bytes out(p::TConfigData::kSize);
  // Five Singles 1 to 5, then the STATUS byte: 5 × 4 + 1 = 21 bytes.
  p::EncodeConfig({1, 2, 3, 4, 5, 0x0C}, out.data());
  EXPECT_EQ(out, want);
  const auto back = p::DecodeConfig(want.data());
  EXPECT_EQ(back.I2, 3.0f);
  EXPECT_EQ(back.HEATER, 5.0f);
  EXPECT_EQ(back.STATUS, 0x0C);
}

// Gives every field a value derived from its expected offset, so a field encoded at the wrong
// place shows up as a mismatch at that offset.
TEST(Records, ConstantsFieldOffsets) {
  p::TEEConstThread c;
  struct Field {
    float* field;
    std::size_t offset;
  } fields[] = {
      {&c.I_slope[0], 0},      {&c.I_slope[1], 4},      {&c.I_int[0], 8},        {&c.I_int[1], 12},
      {&c.U_slope[0], 16},     {&c.U_slope[1], 20},     {&c.U_int[0], 24},       {&c.U_int[1], 28},
      {&c.DAC_I_slope[0], 32}, {&c.DAC_I_slope[1], 36}, {&c.DAC_I_int[0], 40},   {&c.DAC_I_int[1], 44},
      {&c.DAC_U_slope[0], 48}, {&c.DAC_U_slope[1], 52}, {&c.DAC_U_int[0], 56},   {&c.DAC_U_int[1], 60},
      {&c.R_slope, 64},        {&c.R_int, 68},          {&c.UH_slope, 72},       {&c.UH_int, 76},
      {&c.DAC_UH_slope, 80},   {&c.DAC_UH_int, 84},     {&c.P_slope, 88},        {&c.P_int, 92},
  };
  // Adding 0.25 keeps every value exact in a float and makes offset 0 become 0.25, not zero.
  for (auto& f : fields) *f.field = float(f.offset) + 0.25f;
  Bytes out(p::TEEConstThread::kSize);
  p::EncodeConst(c, out.data());
  for (const auto& f : fields) {
    Bytes le(4);
    // PutF32 supplies the expected four little-endian bytes instead of a hand-written table.
    p::PutF32(le.data(), float(f.offset) + 0.25f);
    EXPECT_EQ(Bytes(out.begin() + f.offset, out.begin() + f.offset + 4), le) << f.offset;
  }
  const auto back = p::DecodeConst(out.data());
  EXPECT_EQ(p::ConstToArray(back), p::ConstToArray(c));
  // R_int sits at offset 68, and 68 / 4 = 17 is its index in the array form, so its value is 68 +
  // 0.25.
  EXPECT_EQ(p::ConstToArray(c)[17], 68.25f);  // R_int, the 18th Single
}

TEST(Records, LimitsOrderAndOffsets) {
  p::TLimitsData l;
  float* in_order[] = {&l.CH1_MAX_U, &l.CH1_MIN_U, &l.CH1_MAX_I, &l.CH1_MIN_I, &l.CH2_MAX_U,
                       &l.CH2_MIN_U, &l.CH2_MAX_I, &l.CH2_MIN_I, &l.CH1_STEP_U, &l.CH1_STEP_I,
                       &l.CH2_STEP_U, &l.CH2_STEP_I, &l.HEATER_STEP};
  // Values i - 6.5 run from -6.5 to 5.5, all distinct, nonzero and exact, so a swapped pair of
  // fields shows as a mismatch.
  for (int i = 0; i < 13; ++i) *in_order[i] = float(i) - 6.5f;
  const auto a = p::LimitsToArray(l);
  Bytes out(p::TLimitsData::kSize);
  p::EncodeLimits(l, out.data());
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(a[i], float(i) - 6.5f) << i;
    // Field i must lie at byte 4 × i, in the order listed in in_order.
    EXPECT_EQ(p::GetF32(out.data() + 4 * i), float(i) - 6.5f) << i;
  }
  // Converting the array to a record and back must lose nothing.
  EXPECT_EQ(p::LimitsToArray(p::LimitsFromArray(a)), a);
  EXPECT_EQ(p::LimitsToArray(p::DecodeLimits(out.data())), a);
  // -6.5 is C0 D0 00 00 big-endian: little-endian on the wire.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({0x00, 0x00, 0xD0, 0xC0}));
}

TEST(Records, TablePages) {
  p::TTempTable t;
  for (int i = 0; i < p::kTableRows; ++i) {
    // Each code has high byte 0x01 and low byte equal to the row index, and each temperature is
    // row + 0.5, so any offset maps back to its row.
    t.adc[i] = std::uint16_t(0x0100 + i);
    t.temp[i] = float(i) + 0.5f;
  }
  Bytes out(p::kTableBytes);
  p::EncodeTable(t, out.data());
  // Page 0 rows 1..50 codes, page 1 rows 51..100, pages 2..5 temperatures 25 each.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), Bytes({0x00, 0x01}));
  // Offset 100 is code row 50: 0x0100 + 50 = 0x0132, stored low byte first.
  EXPECT_EQ(Bytes(out.begin() + 100, out.begin() + 102), Bytes({0x32, 0x01}));
  // Offset 198 is row 99, the last code, 0x0163; the codes end at byte 200.
  EXPECT_EQ(Bytes(out.begin() + 198, out.begin() + 200), Bytes({0x63, 0x01}));
  EXPECT_EQ(p::GetF32(out.data() + 200), 0.5f);
  // Temperatures start at byte 200, four bytes each: (300 - 200) / 4 = row 25, value 25.5.
  EXPECT_EQ(p::GetF32(out.data() + 300), 25.5f);
  EXPECT_EQ(p::GetF32(out.data() + 500), 75.5f);
  // Byte 596 is row (596 - 200) / 4 = 99, the last temperature.
  EXPECT_EQ(p::GetF32(out.data() + 596), 99.5f);
  // Decoding the encoded bytes must return both arrays unchanged.
  const auto back = p::DecodeTable(out.data());
  EXPECT_EQ(back.adc, t.adc);
  EXPECT_EQ(back.temp, t.temp);
}

}  // namespace
