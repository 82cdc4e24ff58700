// One FTP upload through libcurl: log in, change to a folder, store the bytes there under a
// temporary name and rename it over the remote file (RNFR/RNTO), so the remote file is either the
// old one or the whole new one. Passive mode, port 21 unless the host setting names another. No Qt.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/failure.h"
#include "platform/net/http.h"
#include "platform/result.h"

namespace ox::net {

// The server settings of an upload. The password goes to libcurl as an option only: never into
// an address, a log line or a result.
struct FtpAccount {
  std::string host;  // "name", "name:port", "[v6 address]" or "[v6 address]:port"
  std::string user;
  std::string password;
};


// Stores `bytes` as `remote_name` in `folder` ("/public_html/Calibr/"; an empty folder is the
// login folder). The folder must exist and the account may rename in it. A failed upload tries
// to delete what it stored under the temporary name. Uses the connect and total time-outs of `options` (max_bytes
// and user_agent do not apply) on the context's clock, and ends at its stop flag. Never throws.
// A failure is one sentence (the step that failed and libcurl's reason; never the password) with
// a kind of failure.h.
Result<> UploadBytes(const Context& context, const FtpAccount& account, std::string_view folder,
                         std::string_view remote_name, std::string_view bytes,
                         const TransferOptions& options = {});
// The same with the bytes of a local file.
Result<> UploadFile(const Context& context, const FtpAccount& account, const std::string& local_path,
                    std::string_view folder, std::string_view remote_name, const TransferOptions& options = {});

}  // namespace ox::net
