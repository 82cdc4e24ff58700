/*
 * Linux events as a non-blocking eventfd: Set adds one to its counter and Consume reads and resets
 * it, so several Sets before a wait wake once. The waits poll the descriptor with a time-out
 * converted from clock to real milliseconds.
 */
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "platform/clock.h"

namespace ox {

Event::Event() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Event::~Event() {
  if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
}

bool Event::Consume() {
  std::uint64_t v = 0;
  return ::read(fd_, &v, sizeof v) == sizeof v;
}

namespace {
// A negative time-out waits forever (-1 to poll). Otherwise it is rounded up, so 0.2 real ms waits
// 1 ms rather than not at all.
int RealTimeout(Clock& clock, double timeout_ms) {
  if (timeout_ms < 0) return -1;
  const double real = clock.ToRealMs(timeout_ms);
  return static_cast<int>(std::ceil(real));
}
}  // namespace

bool Event::Wait(Clock& clock, double timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, RealTimeout(clock, timeout_ms));
    // An interrupting signal restarts poll with the full time-out again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    return Consume();
  }
}

int Event::WaitAny(Event& a, Event& b, Clock& clock, double timeout_ms) {
  pollfd p[2] = {{a.fd_, POLLIN, 0}, {b.fd_, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(p, 2, RealTimeout(clock, timeout_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    // The stop side (b) wins when both are ready, so a closing owner is never starved.
    if ((p[1].revents & POLLIN) && b.Consume()) return 1;
    if ((p[0].revents & POLLIN) && a.Consume()) return 0;
    // Reached when the ready descriptor yielded no value on read.
    return -1;
  }
}

}  // namespace ox
