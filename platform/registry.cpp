/*
 * Keeps a name-to-factory map behind a mutex. RegisterBackend adds or replaces an entry, and
 * HasBackend and MakeBackend look names up through Find.
 */
#include "platform/registry.h"

#include <map>
#include <mutex>

namespace ox::d2xx {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, BackendFactory> factories;
};

// Built on first use, so registrars in other files' static initialisers find it ready.
Registry& registry() {
  static Registry r;
  return r;
}

BackendFactory Find(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.factories.find(name);
  // The factory is copied out under the lock, so callers run it without holding the mutex.
  return it == r.factories.end() ? nullptr : it->second;
}

}  // namespace

void RegisterBackend(const char* name, BackendFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A second registration under the same name replaces the first.
  r.factories[name] = factory;
}

bool HasBackend(const std::string& name) { return Find(name) != nullptr; }

std::unique_ptr<Backend> MakeBackend(const std::string& name, Clock& clock, const Environment& env) {
  const BackendFactory f = Find(name);
  return f ? f(clock, env) : nullptr;
}

}  // namespace ox::d2xx
