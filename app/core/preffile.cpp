/*
 * Encodes and decodes preference data as a list of one-byte codes, each followed by a
 * little-endian payload. EncodePref writes options, limits, constants and then the table rows as
 * (Int, Single) pairs. DecodePref reads the same order for .pref. For .bbc it reads a block of 24
 * Singles mapped through kBbcOrder, then the same table. ValueReader keeps a position and the
 * first error, so the decoder chains calls with ok && and checks once at the end.
 */
#include "app/core/preffile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/core/numtext.h"
#include "platform/savefile.h"

namespace ox::app {

namespace {
// Low byte first: v = 0x1234, n = 2 gives 0x34, 0x12.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
// The caller must have checked that n bytes remain at p.
std::uint64_t GetLe(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}
std::string Hex2(std::uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}
}  // namespace

// ---- writer ----

void ValueWriter::Int(std::int32_t v) {
  // The byte vector takes bytes_ directly; the codes mirror the reader's.
  if (v >= -128 && v <= 127) {
    // Smallest code that holds v: -1 gives kInt8 then 0xFF, 300 gives kInt16 then 0x2C 0x01.
    bytes_.push_back(vcode::kInt8);
    PutLe(bytes_, std::uint32_t(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    bytes_.push_back(vcode::kInt16);
    PutLe(bytes_, std::uint32_t(v), 2);
  } else {
    bytes_.push_back(vcode::kInt32);
    PutLe(bytes_, std::uint32_t(v), 4);
  }
}

void ValueWriter::Single(float v) {
  bytes_.push_back(vcode::kSingle);
  std::uint32_t bits;
  // memcpy takes the float's bit pattern without a type-punning cast.
  std::memcpy(&bits, &v, 4);
  PutLe(bytes_, bits, 4);
}

// ---- reader ----

bool ValueReader::Expect(std::size_t n, const char* what) {
  // The first message is kept; later calls fail without overwriting it.
  if (!error_.empty()) return false;
  // pos_ only advances after a successful Expect, so data_.size() - pos_ cannot wrap.
  if (data_.size() - pos_ < n) {
    error_ = "the data end at byte " + std::to_string(data_.size()) + ", where " + what +
             " was expected";
    return false;
  }
  return true;
}

// pos_ is not advanced, so the message gives the offset of the byte with the wrong code.
bool ValueReader::Fail(const char* what, std::uint8_t code) {
  error_ = "byte " + std::to_string(pos_) + " holds the value code " + Hex2(code) + ", where " +
           what + " was expected";
  return false;
}

bool ValueReader::ListStart() {
  if (!Expect(1, "the start of the list")) return false;
  if (data_[pos_] != vcode::kList) return Fail("the start of the list", data_[pos_]);
  ++pos_;
  return true;
}

bool ValueReader::ListEnd() {
  if (!Expect(1, "the end of the list")) return false;
  if (data_[pos_] != vcode::kEndList) return Fail("the end of the list", data_[pos_]);
  ++pos_;
  return true;
}

bool ValueReader::Bool(bool* v) {
  if (!Expect(1, "a Boolean")) return false;
  std::uint8_t c = data_[pos_];
  if (c != vcode::kFalse && c != vcode::kTrue) return Fail("a Boolean", c);
  *v = c == vcode::kTrue;
  ++pos_;
  return true;
}

namespace {
int IntSize(std::uint8_t code) {
  switch (code) {
    case vcode::kInt8: return 1;
    case vcode::kInt16: return 2;
    case vcode::kInt32: return 4;
    case vcode::kInt64: return 8;
    default: return 0;
  }
}
std::int64_t SignExtend(std::uint64_t v, int n) {
  if (n == 8) return std::int64_t(v);
  // For example, n = 1 and v = 0xFF: sign = 0x80, (0xFF ^ 0x80) - 0x80 = 0x7F - 0x80, which wraps
  // to -1.
  std::uint64_t sign = std::uint64_t(1) << (8 * n - 1);
  return std::int64_t((v ^ sign) - sign);
}
}  // namespace

bool ValueReader::Int(std::int32_t* v) {
  const char* what = "an integer";
  if (!Expect(1, what)) return false;
  std::uint8_t c = data_[pos_];
  int n = IntSize(c);
  // kInt64 is refused here because an int32 is filled, while Single accepts it.
  if (n == 0 || n == 8) return Fail(what, c);
  if (!Expect(1 + std::size_t(n), what)) return false;
  *v = std::int32_t(SignExtend(GetLe(&data_[pos_ + 1], n), n));
  pos_ += 1 + std::size_t(n);
  return true;
}

bool ValueReader::Single(float* v) {
  const char* what = "a Single";
  if (!Expect(1, what)) return false;
  std::uint8_t c = data_[pos_];
  // Integer codes are accepted and converted; for example, kInt8 followed by 0x05 reads as 5.0f.
  int n = c == vcode::kSingle ? 4 : IntSize(c);
  if (n == 0) return Fail(what, c);
  if (!Expect(1 + std::size_t(n), what)) return false;
  std::uint64_t raw = GetLe(&data_[pos_ + 1], n);
  if (c == vcode::kSingle) {
    std::uint32_t bits = std::uint32_t(raw);
    std::memcpy(v, &bits, 4);
  } else {
    *v = float(SignExtend(raw, n));
  }
  pos_ += 1 + std::size_t(n);
  return true;
}

// ---- the two file kinds ----

PrefKind KindOfFileName(std::string_view path) {
  // The match is case-sensitive and can be anywhere: "a.pref.bak" is Pref, "A.PREF" is Bbc.
  return path.find(".pref") != path.npos ? PrefKind::Pref : PrefKind::Bbc;
}

std::vector<std::uint8_t> EncodePref(const PrefData& d) {
  ValueWriter w;
  w.ListStart();
  // This order must stay the same as DecodePref's .pref branch, or written files no longer read
  // back.
  for (bool b : d.options) w.Bool(b);
  for (float f : d.limits) w.Single(f);
  for (float f : d.constants) w.Single(f);
  for (int r = 0; r < protocol::kTableRows; ++r) {
    w.Int(d.adc[r]);
    w.Single(d.temp[r]);
  }
  w.ListEnd();
  return w.bytes();
}

namespace {
// Page index of each constant in the older file's order: current side first per channel, then
// the heater and pressure, then two Singles nobody uses.
constexpr std::array<int, 24> kBbcOrder = {4,  5,  6,  7,  0,  1,  2,  3,  12, 13, 14, 15,
                                           8,  9,  10, 11, 16, 17, 18, 19, 20, 21, -1, -1};
}  // namespace

Result<PrefData> DecodePref(std::span<const std::uint8_t> bytes, PrefKind kind) {
  ValueReader r(bytes);
  PrefData d;
  bool ok = r.ListStart();
  if (kind == PrefKind::Pref) {
    for (bool& b : d.options) ok = ok && r.Bool(&b);
    for (float& f : d.limits) ok = ok && r.Single(&f);
    for (float& f : d.constants) ok = ok && r.Single(&f);
  } else {
    // File position k goes to page index kBbcOrder[k]; for example, the first Single becomes
    // constants[4]. A -1 entry is still read, to advance the reader, but is discarded.
    for (int index : kBbcOrder) {
      float f = 0;
      ok = ok && r.Single(&f);
      if (ok && index >= 0) d.constants[index] = f;
    }
  }
  for (int row = 0; row < protocol::kTableRows; ++row) {
    ok = ok && r.Int(&d.adc[row]);
    ok = ok && r.Single(&d.temp[row]);
  }
  ok = ok && r.ListEnd();
  // On failure the partly filled data is dropped and only the reader's message returns.
  if (!ok) return Fail(r.error(), kPrefInvalid);
  return d;
}

// ---- files ----

Result<PrefData> ReadPrefFile(const std::string& path, PrefKind kind) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("Cannot open the file \"" + path + "\": " + std::strerror(errno) + ".", kPrefUnreadable);
  // At most kMaxPrefRead bytes are read; anything further in the file is never seen.
  std::vector<std::uint8_t> bytes(kMaxPrefRead);
  std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  bool read_error = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  int err = errno;
  std::fclose(f);
  if (read_error) return Fail("Cannot read the file \"" + path + "\": " + std::strerror(err) + ".", kPrefUnreadable);
  // Shrunk to the bytes actually read, so the decoder reports the real end.
  bytes.resize(n);
  Result<PrefData> d = DecodePref(bytes, kind);
  if (!d)
    return Fail("The file \"" + path + "\" is not a valid " + (kind == PrefKind::Pref ? ".pref" : ".bbc") +
                    " preference file: " + d.reason() + ".",
                kPrefInvalid);
  return d;
}

Result<> WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string error;
  // The bytes are viewed as characters without copying.
  if (!SaveFileSafely(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error))
    return Fail(error, kPrefNotWritten);
  return {};
}

}  // namespace ox::app
