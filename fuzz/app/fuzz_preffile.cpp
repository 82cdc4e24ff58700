// The preference-file reader on arbitrary bytes: never crashes or reads past the end, a failure
// always carries a reason, and an accepted ".pref" stream writes back to the same values.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "app/core/preffile.h"

using namespace ox::app;
using ox::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  for (PrefKind kind : {PrefKind::Pref, PrefKind::Bbc}) {
    const Result<PrefData> d = DecodePref(bytes, kind);
    if (!d) {
      if (d.reason().empty() || d.code() != kPrefInvalid) std::abort();
      continue;
    }
    if (kind == PrefKind::Pref) {
      // Re-encoding may pick shorter codes but must read back to the same values.
      const Result<PrefData> again = DecodePref(EncodePref(*d), kind);
      if (!again) std::abort();
      if (EncodePref(*again) != EncodePref(*d)) std::abort();
    }
  }
  return 0;
}
