// Preferences.ini as text: values read and set by section and key, while every other line
// (comments, keys the program does not know, other sections) stays as the user wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox::app {

// Longest value the reader takes, in bytes (the classic INI readers' limit); a longer one is
// refused on both sides, never cut.
inline constexpr std::size_t kMaxIniValue = 2047;
// Largest settings file read; a bigger one is refused as a whole (and then not rewritten).
inline constexpr std::size_t kMaxIniFile = 256 * 1024;

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string_view content);

  // The value of `key` in `section`, names compared without regard to case, the first of each
  // counting. Blanks around the value are dropped; a value in double quotes ("..." with \" and
  // \\ inside, as Qt writes one) loses them. Missing, or longer than kMaxIniValue: nullopt, and
  // *too_long (when given) tells which.
  std::optional<std::string> Value(std::string_view section, std::string_view key,
                                   bool* too_long = nullptr) const;
  // Replaces the value in its line, or adds the key at the end of its section (the section at
  // the end of the file). A value with a line break or a zero byte, or longer than
  // kMaxIniValue, cannot be stored: false, nothing changes.
  bool SetValue(std::string_view section, std::string_view key, std::string_view value);
  std::string Text() const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n" or "" (the last line without one)
  };
  // Index of the key's line, or -1; *section_end: where a new key of that section goes (-1
  // when the section is missing).
  int Find(std::string_view section, std::string_view key, int* section_end) const;
  std::vector<Line> lines_;
  std::string newline_ = "\n";
};

// Reads the file at `path`; a missing file gives empty text. False with a message naming the
// file when it cannot be read or is larger than kMaxIniFile.
bool ReadIniFile(const std::string& path, IniText* out, std::string* error);

}  // namespace ox::app
