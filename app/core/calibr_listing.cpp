#include "app/core/calibr_listing.h"

#include <cstdio>

namespace ox::app {
namespace {

// ASCII only: the program's locale must not change what a name is.
bool AsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  s = s.substr(s.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (AsciiLower(s[i]) != tail[i]) return false;
  return true;
}

std::string_view TrimBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

}  // namespace

std::vector<std::string> CalibrFileNames(std::string_view listing, std::string_view serial) {
  std::vector<std::string> names;
  if (serial.empty()) return names;
  // A name counts for this unit only when the serial stands whole in it: ZAZOR05 must not
  // pick up the files of ZAZOR058.
  const auto keep = [&](std::string_view text, size_t end) {
    const std::string_view name = text.substr(0, end);
    if (name.size() < serial.size()) return;  // a serial that itself holds `">`
    const size_t at = size_t(text.data() - listing.data());
    const bool whole = (at == 0 || !AsciiAlnum(listing[at - 1])) &&
                       (name.size() == serial.size() || !AsciiAlnum(name[serial.size()]));
    if (whole && IsPlainCalibrName(name)) names.emplace_back(name);
  };
  std::string_view text = listing;
  for (auto at = text.find(serial); at != std::string_view::npos; at = text.find(serial)) {
    text.remove_prefix(at);
    const auto quote = text.find("\">");
    const auto link_end = text.find("</a>");
    if (link_end == std::string_view::npos) {
      // No "</a>" follows, so this is the last name: kept when its `">` closes it (a listing cut
      // short after a complete address), dropped when the text just stops (a partial name).
      if (quote != std::string_view::npos) keep(text, quote);
      break;
    }
    if (quote != std::string_view::npos) keep(text, quote);
    // Drop up to and including the "<" of "</a>": the link's text, which repeats the name.
    text.remove_prefix(link_end + 1);
  }
  return names;
}

bool IsPlainCalibrName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("/\\<>:\"|?*").find(ch) != std::string_view::npos) return false;
  }
  return EndsWithNoCase(name, ".pref") || EndsWithNoCase(name, ".bbc");
}

std::string CalibrFileName(std::string_view serial, const std::tm& local) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%04d_%02d_%02d_%02d_%02d.pref", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return std::string(serial) + stamp;
}

std::string UrlEncodeName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (AsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string CalibrListingUrl(std::string_view web_base) {
  return std::string(TrimBase(web_base)) + "/~dorvane/Calibr";
}

std::string CalibrFileUrl(std::string_view web_base, std::string_view name) {
  return std::string(TrimBase(web_base)) + "/~dorvane/Calibr/" + UrlEncodeName(name);
}

}  // namespace ox::app
