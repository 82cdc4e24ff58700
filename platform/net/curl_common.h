// Pieces every libcurl transfer here shares: one global start, time-outs on the process clock,
// and the progress hook that keeps the window alive. Internal to platform/net.
#pragma once

#include <curl/curl.h>

namespace ox::net::detail {

void GlobalInit();
// libcurl counts real milliseconds; our time-outs are on the process clock.
long RealMs(double ms);
// Sets the connect and total time-outs and, when asked, the event pump during the transfer.
void ApplyTimeouts(CURL* curl, double connect_timeout_ms, double total_timeout_ms, bool pump_events);

}  // namespace ox::net::detail
