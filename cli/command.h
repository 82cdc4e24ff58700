// What every sub-command is handed (the streams, the context, the common options) and the one
// way it reports: a line on standard error naming what failed, one JSON document on standard
// output with --json (a failure's is {"error": {"class", "message"}, "exit"}), an exit code.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/io.h"
#include "ops/unit.h"
#include "platform/net/ftp.h"
#include "platform/result.h"

namespace ox::cli {

struct Options {
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string device;  // the unit to use: a serial number, "#N" or "usb:..." (ops::SelectUnit)
  std::vector<std::string> devices;  // every --device given (monitor takes several)
  bool save = false;   // store what was written in the unit's EEPROM
  bool dry_run = false;  // print what would be written; write nothing to the unit, a server or a file
};

// The classes of failure in the JSON document, one fixed set (the manual page lists them).
namespace error_class {
inline constexpr const char* kUsage = "usage";          // the command line is wrong (exit 2)
inline constexpr const char* kNoUnit = "no-unit";       // no unit, or not the one named (exit 3)
inline constexpr const char* kUnit = "unit";            // the unit did not answer or verify (exit 1)
inline constexpr const char* kRefused = "refused";      // input refused before anything was written (exit 1)
inline constexpr const char* kIo = "io";                // a file or standard stream (exit 1)
inline constexpr const char* kServer = "server";        // the maker's server (exit 1)
inline constexpr const char* kInterrupted = "interrupted";  // Ctrl-C or SIGTERM (exit 130, 143)
}  // namespace error_class

using ops::BridgeInfo;
using ops::Unit;

// The exit code of a unit operation's failure kind (ops/failure.h); `fallback` for the others.
int ExitCodeOf(int kind, int fallback);

struct Command {
  const Io& io;
  const Context& ctx;
  const Host& host;
  Options opt;
  // The one JSON document of the run (printed once, at its end, with --json): what Emit adds,
  // and on failure "error" and "exit".
  nlohmann::json& result;

  // "ordavex: <what>" on standard error (and the notes before it with -v); returns `code`. The
  // class follows from the code unless given; once Ctrl-C or SIGTERM came, every failure is
  // "interrupted" with its exit code (130, 143).
  int Fail(const std::string& what, int code = kExitFailed, const char* cls = nullptr) const;
  int Fail(const Result<>& r, int fallback = kExitFailed) const;
  // A line of chatter for the user (not with -q or --json).
  void Say(const std::string& line) const;
  // A line of the data asked for (not with --json, where the document carries it; -q keeps it).
  void Data(const std::string& line) const;
  // Adds to the run's JSON document.
  void Emit(const nlohmann::json& doc) const;
  // Opens the unit given by --device (or `selector`); on failure reports and returns the exit
  // code, else 0.
  int OpenUnit(Unit& unit) const;
  int OpenUnit(Unit& unit, const std::string& selector) const;
  // A store in EEPROM when --save was given.
  int SaveIfAsked(Unit& unit) const;
  // "would ..." lines of a dry run (not with --json: the document carries them).
  void Would(const std::string& line) const;
};

// Reads a file, or standard input for "-".
Result<std::string> ReadInput(const Command& c, const std::string& path);
// Writes a file, or standard output for "-" (with --json the bytes go into the document's
// "text", or "base64" when they are not plain text, so standard output stays one JSON document).
Result<> WriteOutput(const Command& c, const std::string& path, const std::string& bytes);

// The sub-commands; each returns its exit code.
int ListCommand(const Command& c);
int InfoCommand(const Command& c);
int BackupCommand(const Command& c, const std::string& path);
int RestoreCommand(const Command& c, const std::string& path);
int GetCommand(const Command& c, const std::string& key);
int SetCommand(const Command& c, const std::string& key, const std::string& value);
int TableGetCommand(const Command& c, const std::string& path);
int TablePutCommand(const Command& c, const std::string& path);
int KeysCommand(const Command& c);

struct FlashArgs {
  std::string file;  // empty with `server`
  bool server = false;
  std::string web_base;
};
int FlashCommand(const Command& c, const FlashArgs& a);

struct CalibrateArgs {
  std::string kind;   // u1, i1, u2, i2, heater
  std::string meter;  // com:PATH, gpib:N, visa:RESOURCE
  int points = 200;
  std::string gpib_library;
  std::string visa_library;
};
int CalibrateCommand(const Command& c, const CalibrateArgs& a);

struct MonitorArgs {
  double duration = -1;  // seconds; < 0 until Ctrl-C
  bool constants = false;
  bool table = false;
  bool all = false;  // every unit on the bus, one stream with a serial column
  bool absolute_time = false;  // a utc column: each record's arrival as ISO 8601
};
int MonitorCommand(const Command& c, const MonitorArgs& a);

struct ServerArgs {
  std::string web_base;  // overrides Preferences.ini's WebBase
  std::string ftp_host;  // overrides FtpHost
  std::string ftp_user;  // overrides FtpUser
};
struct Server {
  std::string web_base;
  net::FtpAccount ftp;
};
// Preferences.ini [Server], with the command line's overrides; every command that reaches the
// maker's server reads it here. The password comes only from the file.
Result<Server> ServerSettings(const Command& c, const ServerArgs& a);

int PushCommand(const Command& c, const std::string& path, const ServerArgs& s);
int PullCommand(const Command& c, const std::string& name, bool list_only, const ServerArgs& s);

}  // namespace ox::cli
