// The command line's grammar (CLI11) and its dispatch to the sub-commands.
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>
#include <sstream>
#include <vector>

#include "cli/buildinfo.h"
#include "cli/command.h"
#include "cli/text.h"
#include "platform/registry.h"
#include "ui/core/numtext.h"

namespace ox::cli {

namespace {

// Usage errors end before the options are known; --json anywhere still asks for the document.
bool AsksForJson(int argc, const char* const* argv) {
  // The raw arguments are scanned before CLI11 sees them, because a parse error throws before
  // opt.json is ever set.
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // After "--" every word is a value, so a later "--json" there is not the switch.
    if (a == "--") break;
    if (a == "--json") json = true;
    // "--json=" is seven characters long. A spelling ParseSwitch refuses keeps the earlier answer,
    // and the last valid occurrence wins: "--json --json=no" gives false.
    if (a.starts_with("--json=")) json = ParseSwitch(a.substr(7)).value_or(json);
  }
  return json;
}

int UsageError(const Io& io, bool json, const std::string& what) {
  io.err << "ordavex: " << what << "\n";
  if (json) {
    // The document has the same shape Command::Fail builds, so scripts read a usage error like any
    // other failure.
    const nlohmann::json doc = {{"error", {{"class", error_class::kUsage}, {"message", what}}}, {"exit", kExitUsage}};
    io.out << doc.dump(2) << "\n" << std::flush;
  }
  return kExitUsage;
}

// The parser takes "-.5" for an option, so a negative number reaches it with a digit after the
// sign ("-0.5") and "-INF" behind a mark the value's reader takes off again.
constexpr char kNegativeMark = '\x1f';

// The parser reads these owned strings in place of argv, and argv[0], the program name, is copied
// unchanged.
std::vector<std::string> NegativeNumbersAsValues(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // A word is changed only when it starts with '-', its second character is not a digit, and
    // ParseNumber takes all of it as a number. "-5" already passes the parser as it is.
    if (i > 0 && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9') && app::ParseNumber(a, '.')) {
      // "-.5" becomes "-0.5". "-INF" becomes kNegativeMark followed by "-INF", which no longer
      // starts with '-'.
      a = a[1] == '.' ? "-0" + a.substr(1) : kNegativeMark + a;
    }
    args.push_back(std::move(a));
  }
  return args;
}

std::string Unmarked(const std::string& value) {
  // Only a leading mark is removed; a value without one comes back unchanged.
  return !value.empty() && value[0] == kNegativeMark ? value.substr(1) : value;
}

std::vector<std::string> Backends() {
  std::vector<std::string> names;
  // The order is fixed, "ftdi" before "sim", and only backends d2xx::HasBackend reports are
  // listed, so the list may be empty.
  for (const char* name : {"ftdi", "sim"})
    if (d2xx::HasBackend(name)) names.push_back(name);
  return names;
}

std::string VersionText() {
  std::string backends;
  // Both backends present give "ftdi, sim".
  for (const std::string& name : Backends()) backends += (backends.empty() ? "" : ", ") + name;
  std::string text = std::string("ordavex ") + build::kVersion + "\n";
  text += std::string("libordavex ") + build::kLibraryVersion + " (" + build::kLibrarySoname + ")\n";
  text += "backends: " + (backends.empty() ? std::string("none") : backends) + "\n";
  text += std::string("build: ") + build::kType + ", " + build::kCompiler;
  // The commit is added only when the string is non-empty, tested by its first character.
  if (*build::kCommit) text += std::string(", commit ") + build::kCommit;
  return text;
}

nlohmann::json VersionJson() {
  // The same facts as VersionText, except that an empty commit becomes null and the backends stay
  // an array, possibly empty.
  return {{"version", build::kVersion},
          {"library", {{"version", build::kLibraryVersion}, {"soname", build::kLibrarySoname}}},
          {"backends", Backends()},
          {"build", {{"type", build::kType}, {"compiler", build::kCompiler},
                     {"commit", *build::kCommit ? nlohmann::json(build::kCommit) : nlohmann::json()}}}};
}

// A file to read that must be there; "-" is standard input.
const CLI::Validator kInputFile(
    [](std::string& value) -> std::string { return value == "-" ? std::string() : CLI::ExistingFile(value); }, "", "input");

// Every flag takes the one set of switch spellings when given a value (--save=yes).
const CLI::Validator kSwitch(
    [](std::string& value) -> std::string {
      // An empty string tells CLI11 the value is accepted; any other string is its error message.
      if (ParseSwitch(value)) return {};
      return "'" + value + "' is not a switch value (" + kSwitchSpellings + ")";
    },
    "", "switch");

}  // namespace

// The steps run in a fixed order. It detects --json, rewrites negative numbers, and builds the
// grammar, where each sub-command's callback only records its action. Then it adds the switch
// check, parses, checks the option combinations the grammar cannot express, and only then runs the
// one action and prints the document.
int Run(int argc, const char* const* argv, const Io& io, const Context& ctx, const Host& host) {
  const bool json = AsksForJson(argc, argv);
  const std::vector<std::string> args = NegativeNumbersAsValues(argc, argv);
  CLI::App app{"ordavex: the bias control unit from the command line", "ordavex"};
  // Exactly one sub-command is required, so a bare "ordavex" is a usage error, and a successful
  // parse has run one sub-command's callback.
  app.require_subcommand(1);
  // The common options may also follow the sub-command.
  app.fallthrough();
  // VersionText is called only when --version is given, and the CallForVersion handler below
  // decides between its text and VersionJson.
  app.set_version_flag("--version", VersionText, "the versions of the program and the library, the backends and the build");
  Options opt;
  // Nothing in Run reads simulate except the check against host.simulated after the parse.
  bool simulate = false;
  app.add_flag("--simulate", simulate, "use the simulated unit and meter instead of the USB bus");
  app.add_flag("--json", opt.json,
               "one JSON document on standard output (monitor: one object per line); a failure's is "
               "{\"error\": {\"class\", \"message\"}, \"exit\"}");
  // One value per --device: a following word is the sub-command or its argument, never a unit.
  app.add_option("--device", opt.devices,
                 "the unit to use when several are present: its serial number, #N (index N of the "
                 "list) or usb:BUS-PORT[.PORT...]; monitor takes it more than once")
      ->allow_extra_args(false);
  app.add_flag("-q,--quiet", opt.quiet, "print nothing but errors");
  app.add_flag("-v,--verbose", opt.verbose, "print the notes of every step");
  app.footer(
      "Exit codes: 0 success, 1 the unit refused or a check failed, 2 usage, 3 no unit, 130 Ctrl-C,\n"
      "143 SIGTERM. A FILE of - is standard input or output.\n"
      "ORDAVEX_BACKEND=sim selects the simulated unit as --simulate does.");

  // The callbacks fire during app.parse, but the chosen action runs only after the combination
  // checks, so a usage error never reaches a sub-command.
  std::function<int(const Command&)> action;
  auto on = [&](CLI::App* sub, std::function<int(const Command&)> f) {
    // action is captured by reference and f by value, so each function outlives the call to `on`.
    sub->callback([&action, f] { action = f; });
  };
  // Every sub-command's --save and --dry-run bind to the same opt fields, so the checks after
  // parsing see them whichever sub-command was used.
  auto add_save = [&](CLI::App* sub) {
    sub->add_flag("--save", opt.save, "store what was written in the unit's EEPROM");
  };
  auto add_dry_run = [&](CLI::App* sub, const char* what) { sub->add_flag("--dry-run", opt.dry_run, what); };

  on(app.add_subcommand("list", "the USB bridges and which one is the unit"), ListCommand);
  on(app.add_subcommand("info", "options, limits, constants and firmware version of the unit"), InfoCommand);

  // These bindings are shared by several sub-commands; only one sub-command parses, so they never
  // collide.
  std::string file, key, value;
  auto* backup = app.add_subcommand("backup", "save the unit's preferences to a .pref file");
  backup->add_option("FILE", file, "the .pref file (- for standard output)")->required();
  add_dry_run(backup, "read the unit and say what the file would hold; write no file");
  on(backup, [&](const Command& c) { return BackupCommand(c, file); });
  auto* restore = app.add_subcommand("restore", "send a .pref or .bbc file to the unit and verify it");
  restore->add_option("FILE", file, "the .pref or .bbc file (- for a .pref on standard input)")->required()->check(kInputFile);
  add_save(restore);
  add_dry_run(restore, "print what would change in the unit; write nothing");
  on(restore, [&](const Command& c) { return RestoreCommand(c, file); });
  auto* get = app.add_subcommand("get", "one option, limit or constant (e.g. U_slope1, CH1_MAX_U, PTSHOW)");
  get->add_option("KEY", key, "a name of ordavex keys")->required();
  on(get, [&](const Command& c) { return GetCommand(c, key); });
  auto* set = app.add_subcommand("set", "write one option, limit or constant and verify it");
  set->add_option("KEY", key, "a name of ordavex keys")->required();
  set->add_option("VALUE", value, "a number (negative ones too), or an option's 1/0, true/false, yes/no, on/off")->required();
  add_save(set);
  add_dry_run(set, "print the value held and the value that would be written; write nothing");
  // Unmarked takes off the mark NegativeNumbersAsValues added, so "set KEY -INF" hands SetCommand
  // "-INF".
  on(set, [&](const Command& c) { return SetCommand(c, key, Unmarked(value)); });
  on(app.add_subcommand("keys", "the names get, set, info, monitor and calibrate use, with their units"), KeysCommand);

  auto* table = app.add_subcommand("table", "the temperature table as CSV (row,ADC,T)");
  // table itself has no action: it needs get or put, and fallthrough passes common options given
  // after it up to the top level.
  table->require_subcommand(1);
  table->fallthrough();
  auto* tget = table->add_subcommand("get", "read the table into FILE.csv (- for standard output)");
  tget->add_option("FILE", file, "the CSV file (- for standard output)")->required();
  add_dry_run(tget, "read the table and print the file's text; write no file");
  on(tget, [&](const Command& c) { return TableGetCommand(c, file); });
  auto* tput = table->add_subcommand("put", "write the table from FILE.csv and verify it");
  tput->add_option("FILE", file, "the CSV file (- for standard input)")->required()->check(kInputFile);
  add_save(tput);
  add_dry_run(tput, "print the rows that would change; write nothing");
  on(tput, [&](const Command& c) { return TablePutCommand(c, file); });

  FlashArgs flash_args;
  // One ServerArgs serves flash's --web-base and the server options of push and pull.
  ServerArgs server;
  auto* flash = app.add_subcommand("flash", "update the unit's firmware from an Intel HEX file or the maker's server");
  auto* flash_file = flash->add_option("FILE", flash_args.file, "the .hex image (- for standard input)")->check(kInputFile);
  add_dry_run(flash, "check the image and the unit and say what would be flashed; flash nothing");
  auto* flash_server = flash->add_flag("--server", flash_args.server, "the image on the maker's web server");
  flash->add_option("--web-base", server.web_base, "the web server's base address");
  // FILE and --server together are refused at parse time; neither of them is caught in the
  // callback below, also as a usage error.
  flash_file->excludes(flash_server);
  on(flash, [&](const Command& c) {
    if (flash_args.file.empty() && !flash_args.server) return c.Fail("flash needs FILE or --server", kExitUsage);
    if (flash_args.server) {
      // Only the web base is copied; flash reads none of the FTP settings.
      flash_args.web_base = server.web_base;
    }
    return FlashCommand(c, flash_args);
  });

  CalibrateArgs cal;
  auto* calibrate = app.add_subcommand("calibrate", "sweep, fit and write the constants of one output");
  calibrate->add_option("KIND", cal.kind, "u1, i1, u2, i2 or heater")->required();
  calibrate->add_option("--meter", cal.meter, "com:PATH, gpib:N or visa:RESOURCE (default with --simulate: the simulated meter)");
  // The range 2..999 is checked in CalibrateCommand, not by the grammar.
  calibrate->add_option("--points", cal.points, "points of the sweep (default 200)");
  add_dry_run(calibrate,
              "sweep and fit, print the fit and put the unit's constants back as they were (the sweep "
              "itself needs the unit's outputs and identity constants)");
  calibrate->add_option("--gpib-library", cal.gpib_library, "the GPIB library to load");
  calibrate->add_option("--visa-library", cal.visa_library, "the VISA library to load");
  add_save(calibrate);
  on(calibrate, [&](const Command& c) { return CalibrateCommand(c, cal); });

  MonitorArgs mon;
  auto* monitor = app.add_subcommand(
      "monitor",
      "stream the measurement records as CSV (with --json one object per line) until Ctrl-C; with "
      "several --device or --all one stream of every unit's records with a serial column");
  // Negative values are refused here, so the default -1, which means until Ctrl-C, cannot be given
  // explicitly.
  monitor->add_option("--duration", mon.duration, "stop after this many seconds")->check(CLI::NonNegativeNumber);
  monitor->add_flag("--constants", mon.constants, "print the calibration constants and exit");
  monitor->add_flag("--table", mon.table, "print the temperature table and exit");
  monitor->add_flag("--all", mon.all, "every unit on the bus");
  monitor->add_flag("--absolute-time", mon.absolute_time, "a column utc with each record's arrival time (ISO 8601)");
  on(monitor, [&](const Command& c) { return MonitorCommand(c, mon); });

  // push and pull bind their options to the same `server` that flash uses.
  auto add_server = [&](CLI::App* sub) {
    sub->add_option("--web-base", server.web_base, "the web server's base address (WebBase)");
    sub->add_option("--ftp-host", server.ftp_host, "the FTP server (FtpHost); the password is read from Preferences.ini only");
    sub->add_option("--ftp-user", server.ftp_user, "the FTP user (FtpUser)");
  };
  std::string push_file;
  auto* push = app.add_subcommand("push", "upload a .pref file (default: the unit's present preferences) to the maker's server");
  push->add_option("FILE", push_file, "the .pref file (- for standard input)")->check(kInputFile);
  add_server(push);
  add_dry_run(push, "say which file would be uploaded where; upload nothing");
  on(push, [&](const Command& c) { return PushCommand(c, push_file, server); });
  std::string pull_name;
  bool pull_list = false;
  auto* pull = app.add_subcommand("pull", "restore the unit's newest (or the named) file from the maker's server");
  pull->add_option("NAME", pull_name, "the file on the server (default: the unit's newest)");
  pull->add_flag("--list", pull_list, "only list the unit's files on the server");
  add_save(pull);
  add_dry_run(pull, "download the file and print what would change in the unit; write nothing");
  add_server(pull);
  on(pull, [&](const Command& c) { return PullCommand(c, pull_name, pull_list, server); });

  // One spelling of switch values everywhere.
  std::vector<CLI::App*> apps = {&app};
  // apps grows inside the loop, so indexing by position (not iterators) walks the whole tree: the
  // top level, its sub-commands, then theirs, such as table get and put.
  for (std::size_t i = 0; i < apps.size(); ++i) {
    for (CLI::App* sub : apps[i]->get_subcommands([](CLI::App*) { return true; })) apps.push_back(sub);
    for (CLI::Option* o : apps[i]->get_options([](CLI::Option*) { return true; })) {
      // An option that takes no value is a flag. Help and version are left unchecked, and every
      // other flag then refuses "--save=maybe" at parse time.
      if (o->get_expected_max() == 0 && o != apps[i]->get_help_ptr() && o != app.get_version_ptr()) o->check(kSwitch);
    }
  }

  try {
    // The pointers point into `args`, which lives to the end of Run.
    std::vector<const char*> parsed;
    for (const std::string& a : args) parsed.push_back(a.c_str());
    app.parse(int(parsed.size()), parsed.data());
  } catch (const CLI::CallForHelp& e) {
    // The help text goes to io.out; whatever app.exit writes to the error stream is discarded.
    std::ostringstream err;
    return app.exit(e, io.out, err);
  } catch (const CLI::CallForAllHelp& e) {
    std::ostringstream err;
    return app.exit(e, io.out, err);
  } catch (const CLI::CallForVersion& e) {
    // With --json the version is a document and the exit code is 0, as with the text form.
    if (json) {
      io.out << VersionJson().dump(2) << "\n" << std::flush;
      return kExitOk;
    }
    std::ostringstream err;
    return app.exit(e, io.out, err);
  } catch (const CLI::ParseError& e) {
    // Every other parse error is a usage error with exit code 2.
    return UsageError(io, json, std::string(e.what()) + " (see ordavex --help)");
  }
  // These exclusions are plain checks after the parse, each a usage error before any unit is
  // touched.
  if (opt.quiet && opt.verbose) return UsageError(io, json, "-q and -v exclude each other");
  if (opt.dry_run && opt.save) return UsageError(io, json, "--dry-run and --save exclude each other");
  // opt.devices holds every --device given; more than one is accepted only when monitor was
  // parsed.
  if (opt.devices.size() > 1 && !monitor->parsed())
    return UsageError(io, json, "--device is given once, except to monitor");
  // Single-unit commands read opt.device, which takes the first --device.
  if (!opt.devices.empty()) opt.device = opt.devices.front();
  if (simulate && !host.simulated) return UsageError(io, json, "the simulated unit is not available in this build");
  nlohmann::json result = nlohmann::json::object();
  // command refers to `result`, so what the action emits or fails with lands in the document
  // printed below.
  const Command command{io, ctx, host, opt, result};
  int rc = kExitFailed;
  try {
    // action is set here because every leaf sub-command registered a callback through `on`.
    rc = action(command);
  } catch (const std::exception& e) {
    // An escaping exception becomes an ordinary failure: exit 1 and class "unit", or interrupted
    // after Ctrl-C.
    rc = command.Fail(e.what());
  }
  // A monitor ends at Ctrl-C as its normal end, yet scripts tell an interrupted run by its code.
  if (rc == kExitOk && Interrupt() && monitor->parsed()) rc = command.Fail("interrupted");
  // Every outcome is one document.
  // A monitor's stream is one object per line; its end document is one line too.
  // Its records carry the data, so a monitor that ended well adds nothing after them.
  if (opt.json && monitor->parsed()) {
    // The compact dump keeps a monitor's end document on one line.
    if (!result.empty()) io.out << result.dump() << "\n" << std::flush;
  } else if (opt.json) {
    // Other commands print the document indented, even when it is empty ("{}").
    io.out << result.dump(2) << "\n" << std::flush;
  }
  return rc;
}

}  // namespace ox::cli
