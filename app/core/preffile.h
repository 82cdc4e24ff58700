// Preference files: a unit's options, limits, constants and temperature table as a tagged value
// stream. ".pref" is written and read; ".bbc", an older kind without options and limits, is read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "app/core/fields.h"
#include "protocol/records.h"

namespace ox::app {

// One-byte value codes of the stream.
namespace vcode {
inline constexpr std::uint8_t kEndList = 0x00;
inline constexpr std::uint8_t kList = 0x01;
inline constexpr std::uint8_t kInt8 = 0x02;
inline constexpr std::uint8_t kInt16 = 0x03;
inline constexpr std::uint8_t kInt32 = 0x04;
inline constexpr std::uint8_t kFalse = 0x08;
inline constexpr std::uint8_t kTrue = 0x09;
inline constexpr std::uint8_t kSingle = 0x0F;
inline constexpr std::uint8_t kInt64 = 0x13;
}  // namespace vcode

// Writer: integers take the smallest code that holds them, Singles always 0x0F.
class ValueWriter {
 public:
  void ListStart() { bytes_.push_back(vcode::kList); }
  void ListEnd() { bytes_.push_back(vcode::kEndList); }
  void Bool(bool v) { bytes_.push_back(v ? vcode::kTrue : vcode::kFalse); }
  void Int(std::int32_t v);
  void Single(float v);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reader over a byte span; every call checks the code and the length left. After the first
// failure every call fails and error() describes the first one.
class ValueReader {
 public:
  explicit ValueReader(std::span<const std::uint8_t> data) : data_(data) {}
  bool ListStart();
  bool ListEnd();
  bool Bool(bool* v);
  bool Int(std::int32_t* v);        // 0x02, 0x03, 0x04, sign-extended
  bool Single(float* v);            // 0x0F, or any integer code including 0x13
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }

 private:
  bool Expect(std::size_t n, const char* what);
  bool Fail(const char* what, std::uint8_t code);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The kinds of failure of preference files, in a Result's code: numbers of their own, apart from
// bridge status codes, the unit operations' kinds and the command line's exit codes.
inline constexpr int kPrefUnreadable = 201;  // the file could not be opened or read
inline constexpr int kPrefInvalid = 202;     // the bytes are not a preference file of the kind
inline constexpr int kPrefIncomplete = 203;  // the document lacks a part the file holds
inline constexpr int kPrefNotWritten = 204;  // the file could not be written

enum class PrefKind { Pref, Bbc };
// The kind is told by the name alone: ".pref" anywhere in it (lower case), else ".bbc".
PrefKind KindOfFileName(std::string_view path);

struct PrefData {
  Options options{};                       // .pref only
  std::array<float, kLimitCount> limits{};  // page order; .pref only
  std::array<float, kConstCount> constants{};  // page order
  std::array<std::int32_t, protocol::kTableRows> adc{};
  std::array<float, protocol::kTableRows> temp{};
};

std::vector<std::uint8_t> EncodePref(const PrefData& d);
// Parses the whole stream (kPrefInvalid with the reader's first error). Bytes after the closing
// code are ignored.
Result<PrefData> DecodePref(std::span<const std::uint8_t> bytes, PrefKind kind);

// Largest file the reader looks at; a valid file is under 2 KiB and trailing bytes are ignored.
inline constexpr std::size_t kMaxPrefRead = 64 * 1024;
Result<PrefData> ReadPrefFile(const std::string& path, PrefKind kind);
// Saves the safe way (platform/savefile.h): a failure leaves any previous file intact, links
// and permissions are kept, a read-only file is refused.
Result<> WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ox::app
