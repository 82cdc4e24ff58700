// The Windows Event: an auto-reset Win32 event, so FTDI's D2XX driver can signal it directly.
#include "platform/event.h"

#include <windows.h>

#include <cmath>

#include "platform/clock.h"

namespace ox {

namespace {
DWORD RealTimeout(Clock& clock, double timeout_ms) {
  if (timeout_ms < 0) return INFINITE;
  const double real = std::ceil(clock.ToRealMs(timeout_ms));
  return real >= double(INFINITE - 1) ? INFINITE - 1 : static_cast<DWORD>(real);
}
}  // namespace

Event::Event() : handle_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Event::~Event() {
  if (handle_) ::CloseHandle(handle_);
}

void Event::Set() { ::SetEvent(handle_); }

bool Event::Wait(Clock& clock, double timeout_ms) {
  return ::WaitForSingleObject(handle_, RealTimeout(clock, timeout_ms)) == WAIT_OBJECT_0;
}

int Event::WaitAny(Event& a, Event& b, Clock& clock, double timeout_ms) {
  // The stop side (b) comes first: when both are set, Windows reports (and clears) the lower
  // index only, so a closing owner is never starved.
  const HANDLE both[2] = {b.handle_, a.handle_};
  switch (::WaitForMultipleObjects(2, both, FALSE, RealTimeout(clock, timeout_ms))) {
    case WAIT_OBJECT_0: return 1;
    case WAIT_OBJECT_0 + 1: return 0;
    default: return -1;
  }
}

}  // namespace ox
