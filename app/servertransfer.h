// What the pages that talk to the maker's server share: the bounds of a transfer. Transfers run
// as unit operations (PageHost::RunUnitJob), off the window's thread.
#pragma once

#include "platform/net/http.h"

// Server transfers of the wizard: bounded; a closing window ends them through the context's stop
// flag.
inline ox::net::TransferOptions ServerOptions() {
  ox::net::TransferOptions options;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 30000;
  return options;
}
