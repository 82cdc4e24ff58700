#include "platform/net/ftp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/net/curl_common.h"

namespace ox::net {
namespace {

// Where an upload stands, from the last FTP command libcurl sent: the step a failure names.
enum class Step { Connect, Login, ChangeDir, DataConnection, Store, Rename };

struct Source {
  std::string_view bytes;
  std::size_t pos = 0;
};

size_t Read(char* buffer, size_t size, size_t n, void* user) {
  auto* src = static_cast<Source*>(user);
  const size_t count = std::min(size * n, src->bytes.size() - src->pos);
  std::memcpy(buffer, src->bytes.data() + src->pos, count);
  src->pos += count;
  return count;
}

// Sees each command on its way out. Only the command word is looked at: the text of "PASS"
// holds the password and is neither kept nor copied.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT || size < 3) return 0;
  char word[5] = {};
  for (size_t i = 0; i < 4 && i < size && data[i] >= 'A' && data[i] <= 'Z'; ++i) word[i] = data[i];
  auto* step = static_cast<Step*>(user);
  const std::string_view w(word);
  if (w == "USER" || w == "PASS" || w == "ACCT" || w == "PWD") *step = Step::Login;
  else if (w == "CWD") *step = Step::ChangeDir;
  else if (w == "EPSV" || w == "PASV" || w == "TYPE") *step = Step::DataConnection;
  else if (w == "STOR") *step = Step::Store;
  else if (w == "RNFR" || w == "RNTO") *step = Step::Rename;
  return 0;
}

// ASCII only: the program's locale must not change what is accepted.
bool AsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool HostChar(char c) { return AsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }

// Splits the host setting into the address part of a URL and a port. Anything that could
// change the URL's meaning ("@", "/", blanks, a second port) is refused.
bool ParseHost(std::string_view setting, std::string* host, long* port, std::string* error) {
  std::string_view name = setting;
  std::string_view port_text;
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close == std::string_view::npos || close == 1) {
      *error = "The FTP host setting is not a host name.";
      return false;
    }
    const std::string_view inner = name.substr(1, close - 1);
    const auto v6_char = [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    };
    if (!std::all_of(inner.begin(), inner.end(), v6_char)) {
      *error = "The FTP host setting is not a host name.";
      return false;
    }
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *error = "The FTP host setting is not a host name.";
        return false;
      }
      port_text = rest.substr(1);
      if (port_text.empty()) port_text = "x";  // "[::1]:" has no port
    }
    name = name.substr(0, close + 1);
  } else {
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) {
      port_text = name.substr(colon + 1);
      if (port_text.empty()) port_text = "x";
      name = name.substr(0, colon);
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), HostChar)) {
      *error = "The FTP host setting is not a host name.";
      return false;
    }
  }
  *port = 21;
  if (!port_text.empty()) {
    long p = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || p > 65535) {
        p = 0;
        break;
      }
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) {
      *error = "The FTP host setting has no valid port after the colon.";
      return false;
    }
    *port = p;
  }
  *host = std::string(name);
  return true;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Percent-encodes a path; "/" stays a separator except a leading one, which libcurl must see as
// %2F to send the folder as an absolute path.
std::string EncodePath(std::string_view path, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool unreserved = AsciiAlnum(char(c)) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c == '/' && keep_slash && i > 0)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string StepText(Step step, const std::string& host, std::string_view folder, std::string_view name) {
  switch (step) {
    case Step::Connect: return "connecting to " + host;
    case Step::Login: return "logging in";
    case Step::ChangeDir: return "changing to the folder \"" + std::string(folder) + "\"";
    case Step::DataConnection: return "opening the passive data connection";
    case Step::Store: return "storing \"" + std::string(name) + "\"";
    case Step::Rename: return "storing \"" + std::string(name) + "\" (renaming the upload into place)";
  }
  return "uploading";
}

// The name the bytes travel under until they are complete: short, never a name the web pages
// list for a unit, and different for each upload.
std::string UploadName() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char name[48];
  std::snprintf(name, sizeof name, ".upload-%08x-%u.tmp", unsigned(random()), counter++);
  return name;
}

// Removes what a failed upload left under its temporary name; best effort, on a connection of
// its own (the failed one may be gone). `stored` is the file's path from the login folder: quoted
// commands run before the connection changes into the URL's folder.
void RemoveLeftover(const Context& context, const FtpAccount& account, const std::string& folder_url,
                    const std::string& stored, const TransferOptions& options) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  const std::string dele = "DELE " + stored;
  curl_slist* quote = curl_slist_append(nullptr, dele.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, folder_url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
  curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  // Its own bounds: the failed transfer may have spent the whole cap.
  detail::ApplyTimeouts(curl, context, options.connect_timeout_ms, options.stall_timeout_ms,
                        options.connect_timeout_ms + options.stall_timeout_ms);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(quote);
}

// The password is never sent back in a result, whatever a server chose to echo.
std::string Scrub(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
    text.replace(at, password.size(), "***");
  return text;
}

}  // namespace

Result<> UploadBytes(const Context& context, const FtpAccount& account, std::string_view folder,
                     std::string_view remote_name, std::string_view bytes, const TransferOptions& options) {
  std::string host;
  long port = 21;
  if (std::string why; !ParseHost(account.host, &host, &port, &why)) return Fail(why, kNetBadTarget);
  if (remote_name.empty() || remote_name.find('/') != std::string_view::npos || HasControl(remote_name) ||
      remote_name == "." || remote_name == "..")
    return Fail("The remote file name is not a plain file name.", kNetBadTarget);
  if (HasControl(folder)) return Fail("The remote folder name holds a control character.", kNetBadTarget);

  std::string dir(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string folder_url = "ftp://" + host + ":" + std::to_string(port) + "/";
  if (!dir.empty()) folder_url += EncodePath(dir, true) + "/";
  // The bytes go under a temporary name and are renamed over the remote file only once all have
  // arrived, so a cut transfer never leaves a shortened file under the real name.
  const std::string temporary = UploadName();
  const std::string url = folder_url + EncodePath(temporary, false);
  const std::string rnfr = "RNFR " + temporary;
  const std::string rnto = "RNTO " + std::string(remote_name);
  curl_slist* rename = curl_slist_append(nullptr, rnfr.c_str());
  rename = curl_slist_append(rename, rnto.c_str());

  detail::GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    curl_slist_free_all(rename);
    return Fail("Cannot start a transfer.", kNetUploadFailed);
  }
  char error[CURL_ERROR_SIZE] = {};
  Source source{bytes};
  Step step = Step::Connect;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
  // One "CWD folder" as given, then "STOR name": the folder must exist, nothing is created.
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
  curl_easy_setopt(curl, CURLOPT_APPEND, 0L);
  curl_easy_setopt(curl, CURLOPT_POSTQUOTE, rename);
  // Passive: no CURLOPT_FTPPORT. The data connection goes to the control connection's address.
  curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &step);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds Debug only; nothing is printed
  detail::ApplyTimeouts(curl, context, options.connect_timeout_ms, options.stall_timeout_ms, options.total_timeout_ms);

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(rename);
  if (rc == CURLE_OK) return {};
  if (step == Step::Store || step == Step::Rename)
    RemoveLeftover(context, account, folder_url, dir.empty() ? temporary : dir + "/" + temporary, options);
  std::string reason = error[0] ? error : curl_easy_strerror(rc);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return Fail(Scrub("FTP upload failed while " + StepText(step, account.host, folder, remote_name) + ": " +
                        reason + ".",
                    account.password),
              kNetUploadFailed);
}

Result<> UploadFile(const Context& context, const FtpAccount& account, const std::string& local_path,
                    std::string_view folder, std::string_view remote_name, const TransferOptions& options) {
  std::ifstream in(local_path, std::ios::binary);
  if (!in.is_open()) return Fail("Cannot open the file " + local_path + ".", kNetUnreadable);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("Cannot read the file " + local_path + ".", kNetUnreadable);
  return UploadBytes(context, account, folder, remote_name, bytes, options);
}

}  // namespace ox::net
