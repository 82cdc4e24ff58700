// Pieces every libcurl transfer here shares: one global start, time-outs on the context's clock,
// and the progress hook that runs the context's event pump. Internal to platform/net.
#pragma once

#include <curl/curl.h>

#include "platform/context.h"

namespace ox::net::detail {

void GlobalInit();
// Sets the connect time-out, the stall limit (no byte for that long) and the total cap (libcurl
// counts real time; ours is on the context's clock) and, when asked, runs the context's event
// pump while the transfer runs. The context must outlive the transfer.
void ApplyTimeouts(CURL* curl, const Context& context, double connect_timeout_ms, double stall_timeout_ms,
                   double total_timeout_ms, bool pump_events);

}  // namespace ox::net::detail
