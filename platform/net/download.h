// Whole-file downloads from the maker's web server: every byte or a failure, never a cut-off
// file. Built on HttpGet (on the caller's context); the local file appears only when the
// download is complete. No Qt.
#pragma once

#include <cstddef>
#include <string>

#include "platform/net/failure.h"
#include "platform/net/http.h"
#include "platform/result.h"

namespace ox::net {

// GET into memory: the whole body. A status outside 2xx, or a body longer than `max_bytes`, is a
// failure (`options.max_bytes` is ignored; `max_bytes` 0 means no limit); its kind (failure.h)
// tells a server that did not answer (kNetNoAnswer) from one that did.
Result<std::string> DownloadWhole(const Context& context, const std::string& url, std::size_t max_bytes,
                                  const TransferOptions& options = {});

// GET into `local_path`, replacing a file there only once every byte has arrived (written beside
// it under a temporary name and renamed). On failure nothing is left at `local_path` that was
// not there before.
Result<> DownloadToFile(const Context& context, const std::string& url, const std::string& local_path,
                        std::size_t max_bytes, const TransferOptions& options = {});

}  // namespace ox::net
