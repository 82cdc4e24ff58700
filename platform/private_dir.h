// A folder of this process's own under the system's temporary folder (mode 0700), for files that
// come from or go to a server: nobody else can read them or slip a link in, and the folder goes
// away with everything in it when the object ends. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace ox {

class PrivateDir {
 public:
  // Creates "ordavex-XXXXXX" under `parent`, or under the system's temporary folder (TMPDIR,
  // else /tmp) when `parent` is empty. ok() tells whether it exists; error() says why not.
  explicit PrivateDir(std::string_view parent = {});
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The path of `name` inside the folder; empty when the folder is missing or `name` is not one
  // plain name (empty, ".", "..", or holding "/" or a NUL byte), so nothing lands outside it.
  std::string FilePath(std::string_view name) const;

 private:
  std::string path_;
  std::string error_;
};

}  // namespace ox
