/*
 * Keeps a settings file as a list of lines, each with its own line end, so Text() gives back
 * exactly what the constructor took, apart from lines SetValue changed or added. Value and
 * SetValue both go through Find, which matches section and key names without regard to ASCII case.
 * Value unquotes what follows the first '='. SetValue either rewrites only the part after '=' or
 * inserts a new line where Find says the section's keys end. New lines take the line end of the
 * file's first line. ReadIniFile loads a file with the header's size limits.
 */
#include "ui/core/initext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ox::app {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// A line that a new one follows must end in a line feed ("\r" alone ends no line here).
void EndLine(std::string& end, const std::string& newline) {
  if (end.empty()) {
    end = newline;
  } else if (end.back() != '\n') {
    end += '\n';
  }
}

// Only ASCII letters are folded; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[name]" gives name; anything else nullopt.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  // A lone "[" is not a header, while "[]" is a header with an empty name.
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Anything after the first ']' is ignored, so "[Main] ; note" names Main.
  return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// The key of a "key=value" line, or nullopt.
std::optional<std::string_view> KeyOf(std::string_view line) {
  // A comment or header holding '=' is not a key line, so "; a=b" never matches key a.
  if (IsComment(line) || SectionOf(line)) return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

std::string Unquote(std::string_view v) {
  v = Trim(v);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    // The escape is taken only before the closing quote's position, so the closing quote is never
    // consumed. For example, "a\"b" in quotes gives a"b.
    if (v[i] == '\\' && i + 2 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\')) ++i;
    out += v[i];
  }
  return out;
}

// Blanks at either end or a leading quote would be lost or changed by the reader: quote those.
std::string Quoted(std::string_view v) {
  // For example, " x" is written as " x" in double quotes, and a value starting with '"' is
  // escaped so Unquote returns it whole.
  const bool plain = v.empty() || (v.front() != ' ' && v.front() != '\t' && v.front() != '"' &&
                                   v.back() != ' ' && v.back() != '\t');
  if (plain) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// Content ending in '\n' adds no empty last line, because the loop stops when start reaches the
// size; "a\nb" gives lines "a" with "\n" and "b" with "".
IniText::IniText(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t nl = content.find('\n', start);
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(content.substr(start));
      start = content.size();
    } else {
      line.text = std::string(content.substr(start, nl - start));
      line.end = "\n";
      start = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end = "\r" + line.end;
    }
    lines_.push_back(std::move(line));
  }
  // Only the first line decides the end given to new lines; existing lines keep their own.
  if (!lines_.empty() && lines_.front().end == "\r\n") newline_ = "\r\n";
}

int IniText::Find(std::string_view section, std::string_view key, int* section_end) const {
  int first_header = -1;    // the first section of that name takes new keys
  int last_key_first = -1;  // its last key line
  bool inside = false, in_first = false;
  for (int i = 0; i < int(lines_.size()); ++i) {
    const std::string& text = lines_[i].text;
    if (auto name = SectionOf(text)) {
      inside = SameName(*name, section);
      // A second header of the same name makes inside true but not in_first, so its keys are found
      // yet new keys never go there.
      in_first = inside && first_header < 0;
      if (in_first) first_header = i;
      continue;
    }
    if (!inside) continue;
    auto k = KeyOf(text);
    if (!k) continue;
    if (SameName(*k, key)) return i;
    if (in_first) last_key_first = i;
  }
  *section_end = first_header < 0 ? -1 : (last_key_first >= 0 ? last_key_first : first_header) + 1;
  return -1;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key,
                                          bool* too_long) const {
  if (too_long) *too_long = false;
  int end;
  const int i = Find(section, key, &end);
  if (i < 0) return std::nullopt;
  const std::string& text = lines_[i].text;
  // Find returns only lines KeyOf accepted, so '=' is there; "a=b=c" yields "b=c".
  std::string v = Unquote(std::string_view(text).substr(text.find('=') + 1));
  // The length is checked after unquoting, on what the caller would get.
  if (v.size() > kMaxIniValue) {
    if (too_long) *too_long = true;
    return std::nullopt;
  }
  return v;
}

bool IniText::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  // The view has length 3 so the zero byte is part of the set rather than ending the literal.
  if (value.size() > kMaxIniValue || value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos)
    return false;
  int end;
  const int i = Find(section, key, &end);
  if (i >= 0) {
    std::string& text = lines_[i].text;
    // Everything up to and including '=' stays, so the key's own case and the blanks around it
    // survive.
    text = text.substr(0, text.find('=') + 1) + Quoted(value);
    return true;
  }
  Line line{std::string(key) + "=" + Quoted(value), newline_};
  if (end < 0) {
    // A last line without a line end gets one, or the header would join it.
    if (!lines_.empty()) EndLine(lines_.back().end, newline_);
    // A blank line separates the new section unless the file already ends in one.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({"", newline_});
    lines_.push_back({"[" + std::string(section) + "]", newline_});
    lines_.push_back(std::move(line));
    return true;
  }
  // end - 1 is the section's last key line or its header; it must end before the inserted line.
  EndLine(lines_[end - 1].end, newline_);
  lines_.insert(lines_.begin() + end, std::move(line));
  return true;
}

std::string IniText::Text() const {
  std::string out;
  for (const Line& line : lines_) out += line.text + line.end;
  return out;
}

bool ReadIniFile(const std::string& path, IniText* out, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) {
      *out = IniText();
      return true;
    }
    if (error) *error = "Cannot read the file \"" + path + "\": " + std::strerror(errno) + ".";
    return false;
  }
  // One byte more than the limit is read, so an oversized file shows as n > kMaxIniFile without
  // reading all of it.
  std::string content(kMaxIniFile + 1, '\0');
  const std::size_t n = std::fread(content.data(), 1, content.size(), f);
  const bool failed = std::ferror(f) != 0;
  // errno is kept before fclose, which may change it.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    if (error) *error = "Cannot read the file \"" + path + "\": " + std::strerror(err) + ".";
    return false;
  }
  if (n > kMaxIniFile) {
    if (error)
      *error = "The file \"" + path + "\" is larger than " + std::to_string(kMaxIniFile / 1024) +
               " KiB; it is not a settings file this program reads.";
    return false;
  }
  content.resize(n);
  *out = IniText(content);
  return true;
}

}  // namespace ox::app
