#include "platform/net/download.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ox::net {
namespace {

// A short temporary name beside the target: a suffix on the target's own name would push a name
// the file system accepts (up to 255 bytes) past its limit.
std::string TemporaryBeside(const std::string& local_path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(local_path);
  std::filesystem::path dir = target.parent_path();
  for (;;) {
    const std::filesystem::path candidate = dir / (".dl" + std::to_string(counter++) + ".part");
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec)) return candidate.string();
  }
}

}  // namespace

Result<std::string> DownloadWhole(const Context& context, const std::string& url, std::size_t max_bytes,
                                  const TransferOptions& options) {
  TransferOptions o = options;
  // One byte over the limit tells a file of exactly max_bytes from a longer one.
  o.max_bytes = max_bytes == 0 ? 0 : max_bytes + 1;
  Result<std::string> r = HttpGet(context, url, o);
  if (!r) return Fail("Download of " + url + " failed: " + (r.reason().empty() ? "no answer" : r.reason()) + ".", r.code());
  if (max_bytes != 0 && r->size() > max_bytes)
    return Fail("Download of " + url + " failed: the file is larger than " + std::to_string(max_bytes) + " bytes.",
                kNetTooLarge);
  return std::move(*r);
}

Result<> DownloadToFile(const Context& context, const std::string& url, const std::string& local_path,
                        std::size_t max_bytes, const TransferOptions& options) {
  const Result<std::string> r = DownloadWhole(context, url, max_bytes, options);
  if (!r) return Fail(r.reason(), r.code());
  const std::string part = TemporaryBeside(local_path);
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(r->data(), std::streamsize(r->size()));
    out.close();
    if (!out) {
      std::remove(part.c_str());
      return Fail("Cannot write the file " + local_path + ".", kNetNotWritten);
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, local_path, ec);
  if (ec) {
    std::remove(part.c_str());
    return Fail("Cannot write the file " + local_path + ": " + ec.message() + ".", kNetNotWritten);
  }
  return {};
}

}  // namespace ox::net
