// Plain file downloads from the maker's web server (FTP uploads are in ftp.h): one synchronous
// libcurl transfer with a connect time-out, a stall limit and a total cap on the context's clock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/context.h"
#include "platform/net/failure.h"
#include "platform/result.h"

namespace ox::net {

struct TransferOptions {
  double connect_timeout_ms = 5000;
  // A transfer that moves no byte for this long has stalled and ends; a slow but moving one
  // goes on up to the total cap, so a large file on a slow line still arrives.
  double stall_timeout_ms = 15000;
  double total_timeout_ms = 600000;
  std::size_t max_bytes = 0;   // 0: no limit; otherwise the body is cut here and the transfer ends
  std::string user_agent;      // empty: libcurl's own
  // Called once when the server's answer begins (its first header line), before the body.
  std::function<void()> on_answer;
};

// GET of an http:// or https:// address. Follows a few redirects (same schemes only) and
// verifies TLS peers. Never throws. The body of a 2xx answer (cut at max_bytes when set: the
// caller tells a cut body by its size); otherwise a failure whose reason is a fragment for the
// caller's sentence and whose code is the net layer's kind (failure.h):
//   kNetNoAnswer  no usable answer: not an http(s) address, no connection, or a transfer cut
//                 short (refused, timed out, reset); the reason is libcurl's ("Connection refused")
//   kNetRefused   the server answered, not with the file; the reason is "server answered 404"
Result<std::string> HttpGet(const Context& context, const std::string& url, const TransferOptions& options = {});

}  // namespace ox::net
