// A shared library loaded by name at run time (dlopen) and its symbols looked up by name: how
// the meter's GPIB and VISA libraries are reached, since neither is linked into the program.
#pragma once

#include <string>

namespace ox::meter {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `name` (a file name searched the platform's way, or a path). False with the loader's
  // reason in `error` when it cannot be loaded; a library already loaded is closed first.
  bool Open(const std::string& name, std::string* error = nullptr);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of an exported function or variable, nullptr when the library lacks it.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace ox::meter
