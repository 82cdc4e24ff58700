#include "platform/meter/dynlib.h"

#include <dlfcn.h>

namespace ox::meter {

bool DynamicLibrary::Open(const std::string& name, std::string* error) {
  Close();
  // Local binding: the library's names must not stand in for anything else in the process.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    const char* why = dlerror();
    *error = why ? why : "the library cannot be loaded";
  }
  return handle_ != nullptr;
}

void DynamicLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace ox::meter
