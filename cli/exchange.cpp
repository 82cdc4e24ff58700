// push and pull: the unit's preference files in the maker's "Calibr" folder (FTP upload, web
// listing and download), named as the wizard names them.
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/core/calibr_listing.h"
#include "app/core/prefdoc.h"
#include "cli/command.h"
#include "platform/net/download.h"
#include "platform/net/ftp.h"
#include "platform/private_dir.h"
#include "ui/core/initext.h"

namespace ox::cli {

namespace {

// Byte cap passed to DownloadWhole for the one chosen file; the listing gets its own cap of 4 MiB
// (4u << 20).
constexpr std::size_t kPrefMax = 64 * 1024;  // a .pref is about 1 KB


}  // namespace

// Starts from the [Server] keys of Preferences.ini when the host names a config folder, and any
// key the file lacks becomes an empty string. An unreadable file fails the whole call. Non-empty
// command-line values then override the web base, FTP host and user. The FTP password comes only
// from the file.
Result<Server> ServerSettings(const Command& c, const ServerArgs& a) {
  Server s;
  if (!c.host.config_dir.empty()) {
    const std::string path = c.host.config_dir + "/Preferences.ini";
    app::IniText ini;
    std::string error;
    if (!app::ReadIniFile(path, &ini, &error)) return Fail(error);
    s.web_base = ini.Value("Server", "WebBase").value_or("");
    s.ftp.host = ini.Value("Server", "FtpHost").value_or("");
    s.ftp.user = ini.Value("Server", "FtpUser").value_or("");
    s.ftp.password = ini.Value("Server", "FtpPassword").value_or("");
  }
  if (!a.web_base.empty()) s.web_base = a.web_base;
  if (!a.ftp_host.empty()) s.ftp.host = a.ftp_host;
  if (!a.ftp_user.empty()) s.ftp.user = a.ftp_user;
  return s;
}

// The server settings are checked before the unit is opened, so a missing FTP host ends as a usage
// error without touching the unit.
int PushCommand(const Command& c, const std::string& path, const ServerArgs& a) {
  const auto server = ServerSettings(c, a);
  if (!server) return c.Fail(server.reason(), kExitFailed, error_class::kServer);
  if (server->ftp.host.empty()) return c.Fail("no FTP server: set FtpHost in Preferences.ini [Server] or give --ftp-host", kExitUsage);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  PrivateDir dir;
  std::string file = path;
  if (file.empty()) {
    // The present preferences of the unit, as "Save Data" would write them.
    protocol::UnitDocument& doc = unit.doc();
    // Settings, constants and table are read in this order into the unit's own document, and any
    // failed read stops the push before a file is written.
    if (auto r = ops::ReadSettings(unit.session(), doc); !r) return c.Fail(r);
    if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
    if (auto r = ops::ReadTable(unit.session(), doc); !r) return c.Fail(r);
    file = dir.FilePath("unit.pref");
    std::string reason;
    // An empty path means PrivateDir could not make one, so its error text is added to the save
    // reason.
    if (file.empty() || app::SavePref(doc, file, &reason) != app::SaveStatus::kSaved)
      return c.Fail("the preferences could not be written: " + reason + dir.error(), kExitFailed, error_class::kIo);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The remote name comes from the serial and the local wall-clock time of this run.
  const std::string name = app::CalibrFileName(unit.info().serial, local);
  // Reads either the given file or the .pref just written, so both paths upload the same way.
  const auto bytes = ReadInput(c, file);
  if (!bytes) return c.Fail(bytes.reason(), kExitFailed, error_class::kIo);
  // A dry run reports the byte count and target folder and name, but uploads nothing.
  if (c.opt.dry_run) {
    c.Would("would upload " + std::to_string(bytes->size()) + " bytes to ftp://" + server->ftp.host +
            std::string(app::kCalibrFtpFolder) + name);
    c.Emit({{"name", name}, {"folder", std::string(app::kCalibrFtpFolder)}, {"bytes", bytes->size()}, {"dry_run", true}});
    return kExitOk;
  }
  net::TransferOptions options;
  const net::UploadResult up = net::UploadBytes(c.ctx, server->ftp, app::kCalibrFtpFolder, name, *bytes, options);
  if (!up.ok) return c.Fail("upload failed: " + up.error, kExitFailed, error_class::kServer);
  c.Say("uploaded " + name);
  c.Emit({{"name", name}, {"folder", std::string(app::kCalibrFtpFolder)}});
  return kExitOk;
}

// Needs only the web base. Both the listing and the file are fetched over HTTP, with no FTP
// involved.
int PullCommand(const Command& c, const std::string& name, bool list_only, const ServerArgs& a) {
  const auto server = ServerSettings(c, a);
  if (!server) return c.Fail(server.reason(), kExitFailed, error_class::kServer);
  if (server->web_base.empty()) return c.Fail("no web server: set WebBase in Preferences.ini [Server] or give --web-base", kExitUsage);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  net::TransferOptions options;
  const net::DownloadResult listing = net::DownloadWhole(c.ctx, app::CalibrListingUrl(server->web_base), 4u << 20, options);
  if (!listing.ok) return c.Fail("the listing could not be read: " + listing.error, kExitFailed, error_class::kServer);
  // Only the listed names that CalibrFileNames matches to this unit's serial are kept.
  const std::vector<std::string> names = app::CalibrFileNames(listing.bytes, unit.info().serial);
  if (list_only) {
    for (const auto& n : names) c.Say(n);
    c.Emit({{"serial", unit.info().serial}, {"files", names}});
    return kExitOk;
  }
  std::string chosen = name;
  if (chosen.empty()) {
    if (names.empty()) return c.Fail("the server holds no file of " + unit.info().serial, kExitFailed, error_class::kServer);
    // With no name given, the last entry of the filtered listing is taken. For example, names {a,
    // b, c} pick c.
    chosen = names.back();
  }
  // Checked for given and chosen names alike before the name goes into a URL or a local path.
  if (!app::IsPlainCalibrName(chosen)) return c.Fail("'" + chosen + "' is not a calibration file name", kExitUsage);
  const net::DownloadResult got = net::DownloadWhole(c.ctx, app::CalibrFileUrl(server->web_base, chosen), kPrefMax, options);
  if (!got.ok) return c.Fail(chosen + " could not be downloaded: " + got.error, kExitFailed, error_class::kServer);
  PrivateDir dir;
  const std::string local = dir.FilePath(chosen);
  {
    std::ofstream f(local, std::ios::binary);
    if (local.empty() || !(f << got.bytes) || !f.flush())
      return c.Fail("the download could not be kept: " + dir.error(), kExitFailed, error_class::kIo);
  }
  // The unit is closed before RestoreCommand takes over with the downloaded file.
  unit.Close();
  return RestoreCommand(c, local);
}

}  // namespace ox::cli
