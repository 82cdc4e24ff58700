// The calibration-listing scan on arbitrary pages: it ends, and every name it returns is a plain
// file name that starts with the serial, stands in the page, and survives address encoding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/calibr_listing.h"

using namespace ox::app;

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) std::abort();
    const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
    if (hi < 0 || lo < 0) std::abort();
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

// The first byte gives the serial's length (0..15); the serial follows, the page is the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t n = std::min<size_t>(input[0] & 15, size - 1);
  const std::string_view serial = input.substr(1, n);
  const std::string_view page = input.substr(1 + n);
  for (const std::string& name : CalibrFileNames(page, serial)) {
    if (serial.empty() || !IsPlainCalibrName(name)) std::abort();
    if (name.compare(0, serial.size(), serial) != 0) std::abort();
    if (page.find(name) == std::string_view::npos) std::abort();
    const std::string encoded = UrlEncodeName(name);
    for (char c : encoded) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
      if (!ok) std::abort();
    }
    if (UrlDecode(encoded) != name) std::abort();
  }
  return 0;
}
