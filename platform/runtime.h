// What an entry point owns for its process: the clock and the bridge backend the environment
// asks for, and the Context built on them that it hands to every object it creates. The one
// way to turn the environment into a context:
//
//   ox::Runtime runtime(ox::ReadEnvironment());   // or adjust the Environment first
//   SomeObject object(runtime.context());
//
// Objects given the context must not outlive the Runtime.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/environment.h"

namespace ox {

class Runtime {
 public:
  // The clock from env.time_scale and the backend named env.backend on it.
  explicit Runtime(const Environment& env);
  // The same on a clock the caller owns and keeps alive (tests that step or count time).
  Runtime(const Environment& env, Clock& clock);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Context& context() const { return context_; }
  // The backend, or nullptr when this build has none of the name asked for (said once on
  // standard error; every bridge call then answers FT_NOT_SUPPORTED).
  d2xx::Backend* backend() const { return backend_.get(); }

 private:
  void Build(const Environment& env, Clock& clock);

  std::unique_ptr<Clock> own_clock_;
  std::unique_ptr<d2xx::Backend> backend_;  // goes before the clock it runs on
  Context context_;
};

}  // namespace ox
