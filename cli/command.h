// What every sub-command is handed (the streams, the context, the common options) and the one
// way it reports: a line on standard error naming what failed, one JSON document on standard
// output with --json, an exit code.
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
};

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

  // "ordavex: <what>" on standard error (and the notes before it with -v); returns `code`.
  int Fail(const std::string& what, int code = kExitFailed) const;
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
};

// The sub-commands; each returns its exit code.
int ListCommand(const Command& c);
int InfoCommand(const Command& c);
int BackupCommand(const Command& c, const std::string& path);
int RestoreCommand(const Command& c, const std::string& path);
int GetCommand(const Command& c, const std::string& key);
int SetCommand(const Command& c, const std::string& key, const std::string& value);
int TableGetCommand(const Command& c, const std::string& path);
int TablePutCommand(const Command& c, const std::string& path);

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
  bool dry_run = false;
  std::string gpib_library;
  std::string visa_library;
};
int CalibrateCommand(const Command& c, const CalibrateArgs& a);

struct MonitorArgs {
  double duration = -1;  // seconds; < 0 until Ctrl-C
  bool constants = false;
  bool table = false;
  bool all = false;  // every unit on the bus, one stream with a serial column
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
