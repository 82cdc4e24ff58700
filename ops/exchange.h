// The unit's preference files on the maker's server, once for every front end: the upload of a
// saved file into the "Calibr" folder under the name the wizard gives it (the unit's serial
// number and the local time), and the listing and download of the files kept there for one
// unit. Qt-free; nothing is shown: failures come back as Results whose reason is the transfer's
// own sentence, and each front end words its box or message around it.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/net/ftp.h"
#include "platform/net/http.h"
#include "platform/result.h"

namespace ox::ops {

// Stores the preference file at `local_path` in the server's "Calibr" folder as the unit's file
// of `local` time; returns the name it was stored under. Fails (kExchangeNoServer) when no FTP
// host is set, (kExchangeFailed) with the transfer's sentence when the upload did not complete.
Result<std::string> UploadPreferences(const Context& ctx, const net::FtpAccount& account, const std::string& serial,
                                      const std::tm& local, const std::string& local_path,
                                      const net::TransferOptions& options);

// The names of the unit's files the server lists, oldest first. Fails (kExchangeNoServer) when
// no web address is set, (kExchangeFailed) when the listing could not be read.
Result<std::vector<std::string>> ListPreferences(const Context& ctx, const std::string& web_base,
                                                 const std::string& serial, const net::TransferOptions& options);

// Fetches the file `name` into `local_path` (replaced only once every byte has come, at most
// `max_bytes`). A name that is not one plain calibration file name is refused
// (kExchangeBadName) before anything is fetched.
Result<> DownloadPreferences(const Context& ctx, const std::string& web_base, const std::string& name,
                             const std::string& local_path, std::size_t max_bytes,
                             const net::TransferOptions& options);

}  // namespace ox::ops
