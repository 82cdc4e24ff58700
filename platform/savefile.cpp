#include "platform/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ox {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for a path walk

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string SaveTarget(const std::string& path) {
  std::string target = path;
  for (int depth = 0; depth <= kMaxLinks; ++depth) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return target;  // the save reports what stands there
    link.resize(static_cast<size_t>(n));
    target = !link.empty() && link[0] == '/' ? link : DirOf(target) + "/" + link;
  }
  return {};
}

bool SaveFileSafely(const std::string& path, std::string_view data, std::string* error,
                    NewFileMode mode) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot write the file \"" + path + "\": " + why + ".";
    return false;
  };
  const std::string target = SaveTarget(path);
  if (target.empty()) return fail(std::strerror(ELOOP));

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail(std::strerror(errno));
  if (exists && !S_ISREG(old.st_mode)) return fail("it is not a regular file");
  if (exists && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
    return fail("the file is read-only; it was left as it was");

  // The temporary name grows from the target's, so it sits in the same folder (the rename stays
  // on one file system) and a name too long for the folder fails here, before anything changes.
  // A new file's permissions come from open(), which applies the umask.
  static std::atomic<unsigned> counter{0};
  const mode_t create = mode == NewFileMode::Private ? 0600 : 0666;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create);
    if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
  }
  if (fd < 0) return fail(std::strerror(EEXIST));
  if (exists) {
    // The old file's group and mode; its set-id bits are not carried over to data we wrote.
    (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  const mode_t keep = mode == NewFileMode::Private ? 0700 : 0777;
  const bool perm_ok = !exists || ::fchmod(fd, old.st_mode & keep) == 0;
  bool ok = perm_ok && WriteAll(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(std::strerror(err));
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace ox
