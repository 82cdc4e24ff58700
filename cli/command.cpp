#include "cli/command.h"

#include "ops/failure.h"

namespace ox::cli {

std::atomic<bool>& Interrupt() {
  static std::atomic<bool> flag{false};
  return flag;
}

int ExitCodeOf(int kind, int fallback) {
  switch (kind) {
    case ops::kNoUnit:
    case ops::kNotOpened: return kExitNoUnit;
    case ops::kSeveralUnits:
    case ops::kBadSelector: return kExitUsage;
    default: return kind >= kExitFailed && kind <= kExitNoUnit ? kind : fallback;
  }
}

int Command::Fail(const std::string& what, int code) const {
  io.err << "ordavex: " << what << "\n";
  result["error"] = what;
  result["exit"] = code;
  return code;
}

int Command::Fail(const Result<>& r, int fallback) const {
  // Notes are earlier steps that went wrong: the user hears of them always (-q silences chatter,
  // not warnings).
  for (const auto& note : r.notes()) io.err << "ordavex: " << note << "\n";
  if (!r.notes().empty()) result["notes"] = r.notes();
  return Fail(r.reason(), ExitCodeOf(r.code(), fallback));
}

void Command::Say(const std::string& line) const {
  if (!opt.quiet && !opt.json) io.out << line << "\n" << std::flush;
}

void Command::Data(const std::string& line) const {
  if (!opt.json) io.out << line << "\n" << std::flush;
}

void Command::Emit(const nlohmann::json& doc) const { result.update(doc); }

int Command::OpenUnit(Unit& unit) const { return OpenUnit(unit, opt.device); }

int Command::OpenUnit(Unit& unit, const std::string& selector) const {
  const Result<> r = unit.Open(selector);
  if (!r) return Fail(r, kExitNoUnit);
  if (opt.verbose) io.err << "ordavex: unit " << unit.info().serial << ", firmware " << unit.info().firmware << "\n";
  return 0;
}

int Command::SaveIfAsked(Unit& unit) const {
  if (!opt.save) return 0;
  if (auto r = ops::Save(unit.session()); !r) return Fail(r);
  return 0;
}

}  // namespace ox::cli
