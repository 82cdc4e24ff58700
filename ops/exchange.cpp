/*
 * Sends and fetches the unit's preference files on the server. The upload goes over FTP, and the
 * listing and the file come from the web address. Each function checks first that the setting it
 * needs is present. It then makes one transfer call and returns that call's sentence under this
 * module's own failure kind, so the caller never sees the transfer layer's code.
 */
#include "ops/exchange.h"

#include "app/core/calibr_listing.h"
#include "ops/failure.h"
#include "platform/net/download.h"

namespace ox::ops {

namespace {
// A listing page of the folder; far larger than any real one.
constexpr std::size_t kListingMax = 4u << 20;
}  // namespace

Result<std::string> UploadPreferences(const Context& ctx, const net::FtpAccount& account, const std::string& serial,
                                      const std::tm& local, const std::string& local_path,
                                      const net::TransferOptions& options) {
  // The host is checked before the file name is built, so no transfer starts without a server.
  if (account.host.empty()) return Fail("No FTP server is set (FtpHost in the [Server] section of Preferences.ini).", kExchangeNoServer);
  const std::string name = app::CalibrFileName(serial, local);
  const Result<> up = net::UploadFile(ctx, account, local_path, app::kCalibrFtpFolder, name, options);
  if (!up) return Fail(up.reason(), kExchangeFailed);
  return name;
}

Result<std::vector<std::string>> ListPreferences(const Context& ctx, const std::string& web_base,
                                                 const std::string& serial, const net::TransferOptions& options) {
  if (web_base.empty()) return Fail("No web server is set (WebBase in the [Server] section of Preferences.ini).", kExchangeNoServer);
  // The whole listing page is read into memory, at most kListingMax (4u << 20 = 4194304 bytes),
  // and only then filtered down to this serial's names.
  const Result<std::string> listing = net::DownloadWhole(ctx, app::CalibrListingUrl(web_base), kListingMax, options);
  if (!listing) return Fail(listing.reason(), kExchangeFailed);
  return app::CalibrFileNames(*listing, serial);
}

Result<> DownloadPreferences(const Context& ctx, const std::string& web_base, const std::string& name,
                             const std::string& local_path, std::size_t max_bytes,
                             const net::TransferOptions& options) {
  // The name is checked before the web address, so a bad name is reported as kExchangeBadName even
  // when no server is set, and it never reaches a URL.
  if (!app::IsPlainCalibrName(name)) return Fail("'" + name + "' is not a calibration file name", kExchangeBadName);
  if (web_base.empty()) return Fail("No web server is set (WebBase in the [Server] section of Preferences.ini).", kExchangeNoServer);
  const Result<> got = net::DownloadToFile(ctx, app::CalibrFileUrl(web_base, name), local_path, max_bytes, options);
  if (!got) return Fail(got.reason(), kExchangeFailed);
  return {};
}

}  // namespace ox::ops
