// The packed records that travel in the unit's payloads. The structs are for reading and
// writing fields; the wire form is always produced by Encode*/Decode* (little-endian whatever
// the host), never by copying a struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ox::protocol {

using TDataArray = std::array<float, 2>;  // index 0 channel 1, index 1 channel 2

struct TMeasData {
  float I1 = 0, U1 = 0, I2 = 0, U2 = 0, P = 0, T = 0, R = 0;
  std::uint16_t BATP = 0, BATN = 0;
  float HEATER = 0;
  std::uint8_t STATUS = 0;
  std::uint8_t BBERROR = 0;
  static constexpr std::size_t kSize = 38;
};

struct TConfigData {
  float I1 = 0, U1 = 0, I2 = 0, U2 = 0, HEATER = 0;
  std::uint8_t STATUS = 0;
  static constexpr std::size_t kSize = 21;
};

struct TEEConstThread {
  TDataArray I_slope{}, I_int{}, U_slope{}, U_int{};
  TDataArray DAC_I_slope{}, DAC_I_int{}, DAC_U_slope{}, DAC_U_int{};
  float R_slope = 0, R_int = 0, UH_slope = 0, UH_int = 0;
  float DAC_UH_slope = 0, DAC_UH_int = 0, P_slope = 0, P_int = 0;
  static constexpr std::size_t kSize = 96;
};

struct TLimitsData {
  float CH1_MAX_U = 0, CH1_MIN_U = 0, CH1_MAX_I = 0, CH1_MIN_I = 0;
  float CH2_MAX_U = 0, CH2_MIN_U = 0, CH2_MAX_I = 0, CH2_MIN_I = 0;
  float CH1_STEP_U = 0, CH1_STEP_I = 0, CH2_STEP_U = 0, CH2_STEP_I = 0;
  float HEATER_STEP = 0;
  static constexpr std::size_t kSize = 52;
};

// The field layouts above are exactly the wire layouts on a little-endian host; these checks
// keep the structs and the codecs honest.
static_assert(sizeof(TEEConstThread) == TEEConstThread::kSize);
static_assert(sizeof(TLimitsData) == TLimitsData::kSize);
static_assert(offsetof(TEEConstThread, R_slope) == 64);
static_assert(offsetof(TEEConstThread, P_int) == 92);
static_assert(offsetof(TLimitsData, HEATER_STEP) == 48);

// Option byte bits (names are the settings page's check-box captions).
namespace option {
inline constexpr std::uint8_t PTSHOW = 0x01;
inline constexpr std::uint8_t HEATER = 0x02;
inline constexpr std::uint8_t SHOWBATT = 0x04;
inline constexpr std::uint8_t CH1DSBL = 0x08;
inline constexpr std::uint8_t CH2DSBL = 0x10;
inline constexpr std::uint8_t kUsedMask = 0x1F;
}  // namespace option

// STATUS bits of TMeasData.
namespace status {
inline constexpr std::uint8_t CH1_CURRENT = 0x04;
inline constexpr std::uint8_t CH2_CURRENT = 0x08;
inline constexpr std::uint8_t CH1_SHORT = 0x10;
inline constexpr std::uint8_t CH2_SHORT = 0x20;
inline constexpr std::uint8_t APPLY_CONFIG = 0x80;  // kept by the unit; 'F' applies only when set
}  // namespace status

// Temperature table: 100 ADC codes (Word) then 100 temperatures (Single), 600 bytes, kept as
// six pages of 100 bytes: pages 0-1 the codes, pages 2-5 the temperatures.
inline constexpr int kTableRows = 100;
inline constexpr int kTablePages = 6;
inline constexpr std::size_t kPageSize = 100;
inline constexpr std::size_t kTableBytes = kTablePages * kPageSize;
struct TTempTable {
  std::array<std::uint16_t, kTableRows> adc{};
  std::array<float, kTableRows> temp{};
};

// Little-endian codecs. Decode* reads exactly kSize bytes from in; Encode* writes kSize to out.
void EncodeMeas(const TMeasData& r, std::uint8_t* out);
TMeasData DecodeMeas(const std::uint8_t* in);
void EncodeConfig(const TConfigData& r, std::uint8_t* out);
TConfigData DecodeConfig(const std::uint8_t* in);
void EncodeConst(const TEEConstThread& r, std::uint8_t* out);
TEEConstThread DecodeConst(const std::uint8_t* in);
void EncodeLimits(const TLimitsData& r, std::uint8_t* out);
TLimitsData DecodeLimits(const std::uint8_t* in);
void EncodeTable(const TTempTable& t, std::uint8_t* out /*600*/);
TTempTable DecodeTable(const std::uint8_t* in /*600*/);

// Limits as an array in record order (the settings page and preference files walk them).
std::array<float, 13> LimitsToArray(const TLimitsData& r);
TLimitsData LimitsFromArray(const std::array<float, 13>& a);
// Constants as 24 Singles in record order.
std::array<float, 24> ConstToArray(const TEEConstThread& r);
TEEConstThread ConstFromArray(const std::array<float, 24>& a);

// Byte helpers shared by the codecs and by code that patches single fields.
void PutF32(std::uint8_t* p, float v);
float GetF32(const std::uint8_t* p);
void PutU16(std::uint8_t* p, std::uint16_t v);
std::uint16_t GetU16(const std::uint8_t* p);

// The unit's version reply: characters up to the first zero (at most length), less the
// four-character prefix ("Ver.2.25" gives "2.25").
std::string VersionFromPayload(const std::uint8_t* payload, std::size_t length);

// Reverses the byte order of every number of a wire-form TMeasData (the big-endian view).
void ReverseMeasBytes(const std::uint8_t* in, std::uint8_t* out);

}  // namespace ox::protocol
