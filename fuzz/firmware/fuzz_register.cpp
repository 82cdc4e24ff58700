// The register parser on arbitrary bytes: a failure always carries a reason, a success is a
// positive number, and a register with the new unit's line appended yields the number after it.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "production/core/register.h"

using namespace ox::production;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const NextNumber next = ParseNextSerialNumber(text);
  if (!next.ok) {
    if (next.error.empty()) std::abort();
    return 0;
  }
  if (next.number < 1) std::abort();
  std::tm t{};
  t.tm_year = 115;
  t.tm_mday = 1;
  const std::string updated = AppendRegisterLine(text, SerialText(next.number), t, 0);
  if (updated.compare(0, text.size(), text) != 0) std::abort();
  const NextNumber after = ParseNextSerialNumber(updated);
  if (next.number < 2147483647 && (!after.ok || after.number != next.number + 1)) std::abort();
  return 0;
}
