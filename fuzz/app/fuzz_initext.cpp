// Preferences.ini as text: any file reads back to itself unchanged, no value longer than the
// reader takes comes out, and setting a value changes that value only.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/core/initext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ox::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniText ini(text);
  if (ini.Text() != text) std::abort();  // the user's lines stay byte for byte

  const char* const keys[][2] = {{"System", "Interface"}, {"System", "Address"}, {"Server", "WebBase"}};
  for (const auto& k : keys) {
    auto v = ini.Value(k[0], k[1]);
    if (v && v->size() > kMaxIniValue) std::abort();
  }
  // A value built from the input: stored whole or refused whole.
  const std::string value(text.substr(0, text.size() / 2));
  const auto web = ini.Value("Server", "WebBase");
  const bool stored = ini.SetValue("System", "Address", value);
  const bool storable = value.size() <= kMaxIniValue && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  if (stored != storable) std::abort();
  IniText again(ini.Text());
  if (stored && again.Value("System", "Address") != value) std::abort();
  if (!stored && ini.Text() != text) std::abort();
  if (again.Value("Server", "WebBase") != web) std::abort();
  return 0;
}
