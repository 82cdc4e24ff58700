// push and pull: the unit's preference files in the maker's "Calibr" folder (FTP upload, web
// listing and download), named as the wizard names them.
#include <ctime>
#include <fstream>

#include "app/core/calibr_listing.h"
#include "app/core/prefdoc.h"
#include "cli/command.h"
#include "ops/exchange.h"
#include "platform/private_dir.h"
#include "ui/core/initext.h"

namespace ox::cli {

namespace {

constexpr std::size_t kPrefMax = 64 * 1024;  // a .pref is about 1 KB

}  // namespace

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
    if (auto r = ops::ReadSettings(unit.session(), doc); !r) return c.Fail(r);
    if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
    if (auto r = ops::ReadTable(unit.session(), doc); !r) return c.Fail(r);
    file = dir.FilePath("unit.pref");
    const Result<> saved = file.empty() ? Result<>(Fail("")) : app::SavePref(doc, file);
    if (!saved)
      return c.Fail("the preferences could not be written: " + saved.reason() + dir.error(), kExitFailed, error_class::kIo);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string name = app::CalibrFileName(unit.info().serial, local);
  const auto bytes = ReadInput(c, file);
  if (!bytes) return c.Fail(bytes.reason(), kExitFailed, error_class::kIo);
  if (c.opt.dry_run) {
    c.Would("would upload " + std::to_string(bytes->size()) + " bytes to ftp://" + server->ftp.host +
            std::string(app::kCalibrFtpFolder) + name);
    c.Emit({{"name", name}, {"folder", std::string(app::kCalibrFtpFolder)}, {"bytes", bytes->size()}, {"dry_run", true}});
    return kExitOk;
  }
  if (file == "-") {
    // Standard input is kept in the private folder so the upload reads it as any other file.
    file = dir.FilePath("stdin.pref");
    std::ofstream f(file, std::ios::binary);
    if (file.empty() || !(f << *bytes) || !f.flush())
      return c.Fail("standard input could not be kept: " + dir.error(), kExitFailed, error_class::kIo);
  }
  const auto up = ops::UploadPreferences(c.ctx, server->ftp, unit.info().serial, local, file, net::TransferOptions{});
  if (!up) return c.Fail("upload failed: " + up.reason(), kExitFailed, error_class::kServer);
  c.Say("uploaded " + *up);
  c.Emit({{"name", *up}, {"folder", std::string(app::kCalibrFtpFolder)}});
  return kExitOk;
}

int PullCommand(const Command& c, const std::string& name, bool list_only, const ServerArgs& a) {
  const auto server = ServerSettings(c, a);
  if (!server) return c.Fail(server.reason(), kExitFailed, error_class::kServer);
  if (server->web_base.empty()) return c.Fail("no web server: set WebBase in Preferences.ini [Server] or give --web-base", kExitUsage);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  const net::TransferOptions options;
  const auto listed = ops::ListPreferences(c.ctx, server->web_base, unit.info().serial, options);
  if (!listed) return c.Fail("the listing could not be read: " + listed.reason(), kExitFailed, error_class::kServer);
  const std::vector<std::string>& names = *listed;
  if (list_only) {
    for (const auto& n : names) c.Say(n);
    c.Emit({{"serial", unit.info().serial}, {"files", names}});
    return kExitOk;
  }
  std::string chosen = name;
  if (chosen.empty()) {
    if (names.empty()) return c.Fail("the server holds no file of " + unit.info().serial, kExitFailed, error_class::kServer);
    chosen = names.back();
  }
  if (!app::IsPlainCalibrName(chosen)) return c.Fail("'" + chosen + "' is not a calibration file name", kExitUsage);
  PrivateDir dir;
  const std::string local = dir.FilePath(chosen);
  if (local.empty()) return c.Fail("the download could not be kept: " + dir.error(), kExitFailed, error_class::kIo);
  if (auto got = ops::DownloadPreferences(c.ctx, server->web_base, chosen, local, kPrefMax, options); !got)
    return c.Fail(chosen + " could not be downloaded: " + got.reason(), kExitFailed, error_class::kServer);
  unit.Close();
  return RestoreCommand(c, local);
}

}  // namespace ox::cli
