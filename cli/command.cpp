/*
 * Carries out the reporting and I/O every sub-command shares. Fail writes the error line and fills
 * "error" and "exit" in the run's one JSON document. Say, Data and Would print to standard output
 * according to -q and --json, and Emit merges into that document. ReadInput and WriteOutput move
 * bytes between files and the standard streams. The interrupt flag and its signal are process-wide
 * statics that Fail and SaveIfAsked read, so once the flag is set every later failure reports as
 * interrupted.
 */
#include "cli/command.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "ops/failure.h"

namespace ox::cli {

std::atomic<bool>& Interrupt() {
  // A function-local static is built on first use, so every caller in the process shares this one
  // flag.
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<int>& InterruptSignal() {
  static std::atomic<int> signal{0};
  return signal;
}

int ExitCodeOf(int kind, int fallback) {
  // Only kinds in kExitFailed..kExitNoUnit pass through as exit codes themselves; any other
  // unlisted kind takes `fallback`.
  switch (kind) {
    case ops::kNoUnit:
    case ops::kNotOpened: return kExitNoUnit;
    case ops::kSeveralUnits:
    case ops::kBadSelector: return kExitUsage;
    default: return kind >= kExitFailed && kind <= kExitNoUnit ? kind : fallback;
  }
}

int Command::Fail(const std::string& what, int code, const char* cls) const {
  if (Interrupt()) {
    const int signal = InterruptSignal().load();
    // The code is 128 plus the signal number: SIGTERM (15) gives 143, and a flag set with no
    // signal recorded gives 130, as Ctrl-C (2) would.
    code = 128 + (signal > 0 ? signal : 2);
    cls = error_class::kInterrupted;
  } else if (!cls) {
    cls = code == kExitUsage ? error_class::kUsage : code == kExitNoUnit ? error_class::kNoUnit : error_class::kUnit;
  }
  io.err << "ordavex: " << what << "\n";
  // A second Fail on the same run replaces the first "error" and "exit".
  result["error"] = {{"class", cls}, {"message", what}};
  result["exit"] = code;
  return code;
}

int Command::Fail(const Result<>& r, int fallback) const {
  // Notes are earlier steps that went wrong: the user hears of them always (-q silences chatter,
  // not warnings).
  for (const auto& note : r.notes()) io.err << "ordavex: " << note << "\n";
  if (!r.notes().empty()) result["notes"] = r.notes();
  // Only these two write kinds are reported as "refused"; every other kind takes its class from
  // the exit code.
  const bool refused = r.code() == ops::kWriteUnsendable || r.code() == ops::kWriteRefused;
  return Fail(r.reason(), ExitCodeOf(r.code(), fallback), refused ? error_class::kRefused : nullptr);
}

void Command::Say(const std::string& line) const {
  if (!opt.quiet && !opt.json) io.out << line << "\n" << std::flush;
}

void Command::Data(const std::string& line) const {
  if (!opt.json) io.out << line << "\n" << std::flush;
}

// update merges top-level keys, so a key emitted again replaces its earlier value.
void Command::Emit(const nlohmann::json& doc) const { result.update(doc); }

void Command::Would(const std::string& line) const {
  if (!opt.json) io.out << line << "\n" << std::flush;
}

Result<std::string> ReadInput(const Command& c, const std::string& path) {
  if (path == "-") {
    if (!c.io.in) return ox::Fail("standard input cannot be read");
    std::ostringstream s;
    s << c.io.in->rdbuf();
    if (c.io.in->bad()) return ox::Fail("standard input cannot be read");
    return s.str();
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return ox::Fail(path + ": cannot be opened");
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  if (f.bad()) return ox::Fail(path + ": cannot be read");
  return bytes;
}

namespace {

bool IsPlainText(const std::string& bytes) {
  for (unsigned char ch : bytes)
    if (ch >= 0x80 || (ch < 0x20 && ch != '\n' && ch != '\r' && ch != '\t')) return false;
  return true;
}

// Three bytes make four digits. For "Ma": n = 0x4D6100, which gives digits 19, 22 and 4 ("TWE"),
// and the missing third byte gives '=', so the result is "TWE=".
std::string Base64(const std::string& bytes) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

}  // namespace

Result<> WriteOutput(const Command& c, const std::string& path, const std::string& bytes) {
  if (path == "-") {
    if (c.opt.json) {
      // JSON strings hold text only: a binary file goes as base64.
      if (IsPlainText(bytes)) c.result["text"] = bytes;
      else c.result["base64"] = Base64(bytes);
      return {};
    }
    if (!(c.io.out << bytes << std::flush)) return ox::Fail("standard output cannot be written");
    return {};
  }
  // An existing file is truncated, so it is replaced rather than appended to.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!(f << bytes) || !f.flush()) return ox::Fail(path + ": cannot be written");
  return {};
}

int Command::OpenUnit(Unit& unit) const { return OpenUnit(unit, opt.device); }

int Command::OpenUnit(Unit& unit, const std::string& selector) const {
  const Result<> r = unit.Open(selector);
  if (!r) return Fail(r, kExitNoUnit);
  if (opt.verbose) io.err << "ordavex: unit " << unit.info().serial << ", firmware " << unit.info().firmware << "\n";
  return 0;
}

int Command::SaveIfAsked(Unit& unit) const {
  if (!opt.save) return 0;
  // Ctrl-C during the write: the write was finished and verified; the store is left out.
  if (Interrupt()) return Fail("interrupted; the unit holds what was written, not stored in its EEPROM");
  if (auto r = ops::Save(unit.session()); !r) return Fail(r);
  return 0;
}

}  // namespace ox::cli
