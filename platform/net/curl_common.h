// Pieces every libcurl transfer here shares: one global start, time-outs on the context's clock,
// and the progress hook that ends a transfer at the context's stop flag. Internal to platform/net.
#pragma once

#include <curl/curl.h>

#include "platform/context.h"

namespace ox::net::detail {

void GlobalInit();
// Sets the connect time-out, the stall limit (no byte for that long) and the total cap (libcurl
// counts real time; ours is on the context's clock) and ends the transfer once the context's stop
// flag is set. The context must outlive the transfer.
void ApplyTimeouts(CURL* curl, const Context& context, double connect_timeout_ms, double stall_timeout_ms,
                   double total_timeout_ms);

}  // namespace ox::net::detail
