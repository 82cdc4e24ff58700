/*
 * Builds a Runtime's backend and context, either on a clock it owns or on the caller's; both
 * constructors end in Build.
 */
#include "platform/runtime.h"

#include <cstdio>

#include "platform/registry.h"

namespace ox {

Runtime::Runtime(const Environment& env) : own_clock_(MakeClock(env.time_scale)) { Build(env, *own_clock_); }

Runtime::Runtime(const Environment& env, Clock& clock) { Build(env, clock); }

Runtime::~Runtime() = default;

void Runtime::Build(const Environment& env, Clock& clock) {
  backend_ = d2xx::MakeBackend(env.backend, clock, env);
  // A missing backend is reported but does not stop construction; the Bridge is still built on the
  // null pointer.
  if (!backend_) {
    std::fprintf(stderr, "ordavex: bridge backend \"%s\" is not available in this build\n", env.backend.c_str());
  }
  context_.clock = &clock;
  context_.bridge = d2xx::Bridge(backend_.get());
}

}  // namespace ox
