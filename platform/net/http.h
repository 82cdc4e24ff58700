// Plain file downloads from the maker's web server (FTP uploads are in ftp.h): one synchronous
// libcurl transfer with a connect and a total time-out on the context's clock.
#pragma once

#include <cstddef>
#include <string>

#include "platform/context.h"

namespace ox::net {

struct TransferOptions {
  double connect_timeout_ms = 5000;
  double total_timeout_ms = 20000;
  std::size_t max_bytes = 0;   // 0: no limit; otherwise the body is cut here and the transfer ends
  std::string user_agent;      // empty: libcurl's own
  bool pump_events = false;    // run the context's event pump while the transfer runs
};

struct HttpResult {
  bool connected = false;  // the server answered (any status)
  long status = 0;         // HTTP status code, 0 when there was no answer
  std::string body;
  std::string error;       // why the transfer failed, for logs and messages
  bool Ok() const { return connected && status >= 200 && status < 300; }
};

// GET of an http:// or https:// address. Follows a few redirects (same schemes only) and
// verifies TLS peers. Never throws.
HttpResult HttpGet(const Context& context, const std::string& url, const TransferOptions& options = {});

}  // namespace ox::net
