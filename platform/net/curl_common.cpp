#include "platform/net/curl_common.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"

namespace ox::net::detail {
namespace {

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  ox::PumpEvents();
  return 0;
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long RealMs(double ms) { return std::max(1L, long(ox::clock().ToRealMs(ms))); }

void ApplyTimeouts(CURL* curl, double connect_timeout_ms, double total_timeout_ms, bool pump_events) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RealMs(connect_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(total_timeout_ms));
  if (pump_events) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
}

}  // namespace ox::net::detail
