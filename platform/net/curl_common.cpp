/*
 * Turns time-outs measured on the context's clock into libcurl's real-time options, and lets the
 * context's stop flag end a transfer through the progress callback; GlobalInit runs
 * curl_global_init at most once, however many threads call it.
 */
#include "platform/net/curl_common.h"

#include <algorithm>
#include <mutex>

namespace ox::net::detail {
namespace {

int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
  return static_cast<const Context*>(context)->Stopped() ? 1 : 0;
}

// Rounds down, then raises to at least 1 ms: a limit mapping to 0.4 real ms would otherwise become
// 0, which libcurl reads as no limit.
long RealMs(Clock& clock, double ms) { return std::max(1L, long(clock.ToRealMs(ms))); }

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTimeouts(CURL* curl, const Context& context, double connect_timeout_ms, double stall_timeout_ms,
                   double total_timeout_ms) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RealMs(*context.clock, connect_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(*context.clock, total_timeout_ms));
  if (stall_timeout_ms > 0) {
    // libcurl measures the stall in whole seconds: less than a byte a second for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds, e.g. 2500 real ms gives (2500+999)/1000 = 3.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (RealMs(*context.clock, stall_timeout_ms) + 999) / 1000));
  }
  if (context.stop) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    // Progress reads the context through this pointer for the whole transfer.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
}

}  // namespace ox::net::detail
