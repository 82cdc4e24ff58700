#include "firmware/core/hex.h"

#include <memory>

namespace ox::firmware {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The two-digit field at `pos`, or -1 when the line ends inside it or a digit is not hexadecimal.
int ByteAt(std::string_view line, std::size_t pos) {
  if (pos + 2 > line.size()) return -1;
  const int hi = HexDigit(line[pos]);
  const int lo = HexDigit(line[pos + 1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

HexLine Bad(std::string* error, std::string what, std::size_t pos) {
  if (error) *error = what + " at column " + std::to_string(pos + 1) + " is not a hexadecimal byte.";
  HexLine l;
  l.kind = HexLineKind::Bad;
  return l;
}

// Stores a data record's bytes below `size` and moves the last address as the readers do.
void Store(const HexLine& l, std::uint8_t* bytes, std::size_t size, std::int32_t& last_address) {
  for (std::size_t k = 0; k < l.data.size(); ++k) {
    const std::size_t at = std::size_t(l.address) + k;
    if (at < size) bytes[at] = l.data[k];
  }
  last_address = std::int32_t(l.address) + l.count - 1;
}

}  // namespace

std::vector<std::string_view> SplitHexText(std::string_view text, HexSource source) {
  std::vector<std::string_view> lines;
  if (source == HexSource::File) {
    while (!text.empty()) {
      const std::size_t lf = text.find('\n');
      std::string_view line = text.substr(0, lf);
      if (lf != text.npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (lf == text.npos) break;
      text.remove_prefix(lf + 1);
    }
    return lines;
  }
  for (;;) {
    const std::size_t end = text.find("\r\n");
    if (end == text.npos) break;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  if (source == HexSource::Carried && !text.empty()) lines.push_back(text);
  return lines;
}

HexLine ParseHexLine(std::string_view line, std::string* error) {
  HexLine l;
  if (line.empty() || line[0] != ':') return l;
  static const char* const kFields[] = {"byte count", "address high byte", "address low byte",
                                        "record type"};
  int f[4];
  for (int i = 0; i < 4; ++i) {
    f[i] = ByteAt(line, 1 + 2 * std::size_t(i));
    if (f[i] < 0) return Bad(error, kFields[i], 1 + 2 * std::size_t(i));
  }
  l.count = std::uint8_t(f[0]);
  l.address = std::uint16_t(f[1] * 256 + f[2]);
  l.type = std::uint8_t(f[3]);
  if (l.type == 0) {
    l.data.resize(l.count);
    for (std::size_t k = 0; k < l.count; ++k) {
      const int b = ByteAt(line, 9 + 2 * k);
      if (b < 0) return Bad(error, "data byte " + std::to_string(k + 1), 9 + 2 * k);
      l.data[k] = std::uint8_t(b);
    }
  }
  l.kind = HexLineKind::Record;
  return l;
}

UpdateImage UpdateImage::Blank(const FlashGeometry& g) {
  UpdateImage image;
  image.bytes.assign(g.ApplicationBytes(), 0xFF);
  return image;
}

bool ReadHexLine(std::string_view line, UpdateImage& image, std::string* error) {
  const HexLine l = ParseHexLine(line, error);
  if (l.kind == HexLineKind::Bad) return false;
  if (l.kind == HexLineKind::Record && l.type == 0)
    Store(l, image.bytes.data(), image.bytes.size(), image.last_address);
  return true;
}

bool PrepareImage(std::string_view text, HexSource source, const FlashGeometry& g,
                  UpdateImage& image, std::string* error) {
  UpdateImage fresh = UpdateImage::Blank(g);
  const auto lines = SplitHexText(text, source);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string why;
    if (!ReadHexLine(lines[i], fresh, &why)) {
      if (error) *error = "Line " + std::to_string(i + 1) + ": " + why;
      return false;
    }
  }
  image = std::move(fresh);
  return true;
}

bool LoadBootloaderImage(std::string_view text, BootloaderImage& image, std::string* error) {
  // Read into a copy: the image keeps its bytes between readings, but not half a failed one.
  auto next = std::make_unique<BootloaderImage>(image);
  next->last_address = kBootloaderStart;
  const auto lines = SplitHexText(text, HexSource::Carried);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string why;
    const HexLine l = ParseHexLine(lines[i], &why);
    if (l.kind == HexLineKind::NotRecord) break;
    if (l.kind == HexLineKind::Bad) {
      if (error) *error = "Line " + std::to_string(i + 1) + ": " + why;
      return false;
    }
    if (l.type == 0) Store(l, next->bytes.data(), next->bytes.size(), next->last_address);
  }
  image = *next;
  return true;
}

}  // namespace ox::firmware
