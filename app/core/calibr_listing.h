// The unit's calibration files on the maker's server: the names a listing page holds for one
// serial number, the name a new upload gets, and the addresses of both. No Qt.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace ox::app {

// Folder on the FTP server that the web server publishes as "/~dorvane/Calibr".
inline constexpr std::string_view kCalibrFtpFolder = "/public_html/Calibr/";

// The file names of `serial` in a listing page, in the listing's order. Each occurrence of the
// serial starts a name that runs up to the next `">`; the scan then goes on after the next
// "</a>". Only plain file names (IsPlainCalibrName) in which the serial stands whole (no letter
// or digit right before or after it) are returned. An empty serial finds nothing.
std::vector<std::string> CalibrFileNames(std::string_view listing, std::string_view serial);

// A name that may become a local file and an address part: not empty, at most 255 bytes, no
// "/", "\", "..", leading dot, control character or character Windows refuses in a name
// (< > : " | ? *), and ending in ".pref" or ".bbc" in any case.
bool IsPlainCalibrName(std::string_view name);

// SERIAL_yyyy_mm_dd_hh_mm.pref from the serial and a local broken-down time.
std::string CalibrFileName(std::string_view serial, const std::tm& local);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex), for one address part.
std::string UrlEncodeName(std::string_view name);

// "<base>/~dorvane/Calibr" and "<base>/~dorvane/Calibr/<encoded name>"; slashes at the end of
// the base address are ignored.
std::string CalibrListingUrl(std::string_view web_base);
std::string CalibrFileUrl(std::string_view web_base, std::string_view name);

}  // namespace ox::app
