/*
 * Creates a mode 0700 folder with mkdtemp and keeps its path, or an error sentence when that
 * fails. The destructor removes the folder and its contents, and FilePath builds paths only inside
 * it.
 */
#include "platform/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ox {

PrivateDir::PrivateDir(std::string_view parent) {
  std::error_code ec;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec)
                                              : std::filesystem::path(parent);
  // When the system's temporary folder cannot be found, /tmp is used.
  if (ec || base.empty()) base = "/tmp";
  std::string tmpl = (base / "ordavex-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 and never reuses an existing one.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "Cannot create a temporary folder in \"" + base.string() + "\": " + std::strerror(errno) + ".";
    return;
  }
  // mkdtemp replaced the X's in tmpl, so tmpl now holds the created folder's path.
  path_ = tmpl;
}

PrivateDir::~PrivateDir() {
  // A failed construction leaves path_ empty, so nothing is removed.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // does not follow links found inside
}

std::string PrivateDir::FilePath(std::string_view name) const {
  if (path_.empty() || name.empty() || name == "." || name == "..") return {};
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return {};
  return path_ + "/" + std::string(name);
}

}  // namespace ox
