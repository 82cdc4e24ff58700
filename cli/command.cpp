#include "cli/command.h"

namespace ox::cli {

std::atomic<bool>& Interrupt() {
  static std::atomic<bool> flag{false};
  return flag;
}

int Command::Fail(const std::string& what, int code) const {
  io.err << "ordavex: " << what << "\n";
  if (opt.json) io.out << nlohmann::json{{"error", what}, {"exit", code}}.dump() << "\n";
  return code;
}

int Command::Fail(const Result<>& r, int fallback) const {
  if (opt.verbose) {
    for (const auto& note : r.notes()) io.err << "ordavex: " << note << "\n";
  }
  const int code = r.code() >= kExitFailed && r.code() <= kExitNoUnit ? r.code() : fallback;
  return Fail(r.reason(), code);
}

void Command::Say(const std::string& line) const {
  if (!opt.quiet && !opt.json) io.out << line << "\n" << std::flush;
}

void Command::Emit(const nlohmann::json& doc) const {
  if (opt.json) io.out << doc.dump(2) << "\n" << std::flush;
}

int Command::OpenUnit(Unit& unit) const {
  const Result<> r = unit.Open(opt.device);
  if (!r) return Fail(r, kExitNoUnit);
  if (opt.verbose) io.err << "ordavex: unit " << unit.info().serial << ", firmware " << unit.info().firmware << "\n";
  return 0;
}

int Command::SaveIfAsked(Unit& unit) const {
  if (!opt.save) return 0;
  if (auto r = unit.Save(); !r) return Fail(r);
  return 0;
}

}  // namespace ox::cli
