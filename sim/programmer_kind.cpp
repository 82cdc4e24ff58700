// The USB programmer as a scenario sees it: `kind = programmer`, its keys (the chip's signature
// and the faults of each programming step; sim/README.md) and the Programmer it becomes.
#include "sim/kind.h"
#include "sim/programmer.h"
#include "sim/scenario.h"
#include "sim/scenario_values.h"

namespace ox::sim {
namespace {

using Parse = bool (*)(ProgrammerConfig&, const std::string&);

// Wraps a typed parser as a kind setter. The settings must hold a ProgrammerConfig, which the
// kind's defaults provide; otherwise std::any_cast throws.
DeviceKind::Setter On(Parse parse) {
  return [parse](std::any& settings, const std::string& v) {
    return parse(std::any_cast<ProgrammerConfig&>(settings), v);
  };
}

// Any item outside 0..255 fails the whole list and leaves out holding only the bytes before it.
bool Bytes(const std::string& v, std::vector<std::uint8_t>* out) {
  out->clear();
  for (const auto& item : SplitList(v)) {
    long long x;
    if (!ParseInt(item, 0, 255, &x)) return false;
    out->push_back(std::uint8_t(x));
  }
  return true;
}

const std::map<std::string, DeviceKind::Setter>& ProgrammerKeys() {
  static const std::map<std::string, DeviceKind::Setter> keys = {
      {"signature", On([](ProgrammerConfig& p, const std::string& v) {
         std::vector<std::uint8_t> b;
         // Anything other than exactly three bytes is refused and leaves the signature unchanged.
         if (!Bytes(v, &b) || b.size() != 3) return false;
         std::copy(b.begin(), b.end(), p.signature.begin());
         return true;
       })},
      {"program_mode_failures", On([](ProgrammerConfig& p, const std::string& v) {
         long long x;
         if (!ParseInt(v, 0, 1000000, &x)) return false;
         // The count is capped at 1000000, and the Programmer compares its try counter against it.
         p.program_mode_failures = int(x);
         return true;
       })},
      {"erase_reply", On([](ProgrammerConfig& p, const std::string& v) {
         std::vector<std::uint8_t> b;
         // Exactly one byte is required; it becomes the whole reply to 'e'.
         if (!Bytes(v, &b) || b.size() != 1) return false;
         p.erase_reply = b[0];
         return true;
       })},
      {"programmer_mute", On([](ProgrammerConfig& p, const std::string& v) {
         std::vector<std::uint8_t> b;
         if (!Bytes(v, &b)) return false;
         // Replaces the muted set instead of adding to it, and duplicate letters collapse.
         p.mute = {b.begin(), b.end()};
         return true;
       })},
  };
  return keys;
}

}  // namespace

const DeviceKind& ProgrammerKind() {
  static const DeviceKind kind{
      "programmer",
      "USB Programator",
      [] { return std::any(ProgrammerConfig{}); },
      ProgrammerKeys(),
      [](const DeviceSetup& d) {
        // The scenario's shared flash, if any, goes to the programmer; when it is null, the
        // constructor gives it a blank flash of its own.
        return std::make_unique<Programmer>(d.serial, d.description,
                                            std::any_cast<const ProgrammerConfig&>(d.settings), d.flash);
      },
  };
  return kind;
}

}  // namespace ox::sim
