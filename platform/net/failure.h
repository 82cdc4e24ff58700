// The kinds of failure the transfers with the maker's servers report in a Result's code: the
// network layer's own numbers, apart from bridge status codes, exit codes and the other layers'
// kinds. The reason sentence says the rest (the step, libcurl's reason, the HTTP status).
#pragma once

namespace ox::net {

inline constexpr int kNetNoAnswer = 501;      // the server did not answer (no HTTP status)
inline constexpr int kNetRefused = 502;       // the server answered, but not with the file (no 2xx)
inline constexpr int kNetTooLarge = 503;      // the file is larger than the caller's limit
inline constexpr int kNetNotWritten = 504;    // the local file could not be written
inline constexpr int kNetBadTarget = 505;     // host, folder or remote name refused before sending
inline constexpr int kNetUnreadable = 506;    // the local file to upload could not be read
inline constexpr int kNetUploadFailed = 507;  // the upload did not complete (a step failed)

}  // namespace ox::net
