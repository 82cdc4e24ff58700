#include "unitkeys.h"

namespace ox::tango {

namespace {
constexpr const char* kNoKeys = "this libordavex has no key table.";
}

bool ReadUnitInfo(ox_unit*, std::string&, std::string&) { return false; }

bool ReadRange(ox_unit*, int, int, double&, double&) { return false; }

bool GetKey(ox_unit*, const std::string&, double&, std::string& reason) {
  reason = kNoKeys;
  return false;
}

bool SetKey(ox_unit*, const std::string&, double, double&, std::string& reason) {
  reason = kNoKeys;
  return false;
}

}  // namespace ox::tango
