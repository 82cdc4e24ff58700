/*
 * Runs one synchronous libcurl GET. HttpGet checks the scheme, sets up an easy handle, performs
 * the transfer and turns libcurl's code and the HTTP status into a Result. Write fills a Sink
 * capped at max_bytes, and Header calls on_answer through Answer. Both structs live on HttpGet's
 * stack and reach the callbacks as user pointers, so they last until the transfer ends.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "platform/net/curl_common.h"

namespace ox::net {
namespace {

struct Sink {
  std::string* body;
  std::size_t max_bytes;
  bool full = false;
};

struct Answer {
  const std::function<void()>* on_answer;
  bool begun = false;
};

// Runs for every header line, including those of redirect answers; begun limits on_answer to the
// first one. Returning size * n tells libcurl that every byte was taken.
size_t Header(char*, size_t size, size_t n, void* user) {
  auto* answer = static_cast<Answer*>(user);
  if (!answer->begun) {
    answer->begun = true;
    if (*answer->on_answer) (*answer->on_answer)();
  }
  return size * n;
}

size_t Write(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->max_bytes == 0) {
    sink->body->append(data, bytes);
    return bytes;
  }
  // The bytes still allowed; min keeps this from wrapping when the body already holds max_bytes.
  // With max_bytes 10, 8 bytes kept and 5 arriving: room is 2, 2 bytes are appended, full is set
  // and 0 is returned, so libcurl stops with CURLE_WRITE_ERROR.
  const size_t room = sink->max_bytes - std::min(sink->max_bytes, sink->body->size());
  sink->body->append(data, std::min(room, bytes));
  if (bytes > room) {
    sink->full = true;
    return 0;  // ends the transfer; what was kept is the answer
  }
  return bytes;
}

bool HasScheme(const std::string& url, const char* scheme) {
  const std::string s = scheme;
  if (url.size() < s.size()) return false;
  return std::equal(s.begin(), s.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

Result<std::string> HttpGet(const Context& context, const std::string& url, const TransferOptions& options) {
  if (!HasScheme(url, "http://") && !HasScheme(url, "https://"))
    return Fail("not an http or https address: " + url, kNetNoAnswer);
  detail::GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return Fail("cannot start a transfer", kNetNoAnswer);
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  Sink sink{&body, options.max_bytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  Answer answer{&options.on_answer};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  detail::ApplyTimeouts(curl, context, options.connect_timeout_ms, options.stall_timeout_ms, options.total_timeout_ms);
  if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // A transfer cut short (refused, timed out, reset) is no answer to rely on.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full))
    return Fail(error[0] ? error : curl_easy_strerror(rc), kNetNoAnswer);
  // A write error from a full sink passes the check above, so a cut body still needs a 2xx status
  // here; status stays 0 when no answer arrived.
  if (status < 200 || status >= 300) return Fail("server answered " + std::to_string(status), kNetRefused);
  return body;
}

}  // namespace ox::net
