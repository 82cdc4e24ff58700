// What the pages that talk to the maker's server share: the bounds of a transfer and the busy
// state around it.
#pragma once

#include "ui/pagehost.h"
#include "platform/net/http.h"

// Server transfers of the wizard: bounded, and the window keeps painting meanwhile.
inline ox::net::TransferOptions ServerOptions() {
  ox::net::TransferOptions options;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 30000;
  options.pump_events = true;
  return options;
}

// Busy for the length of a scope: the marquee shown and the wizard's command controls disabled.
class BusyScope {
 public:
  explicit BusyScope(PageHost& host) : host_(host) { host_.SetBusy(true); }
  ~BusyScope() { host_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  PageHost& host_;
};
