#include "firmware/core/hex.h"

#include <bitset>
#include <cstdio>
#include <memory>

#include "protocol/hexdigit.h"

namespace ox::firmware {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSpace = " \t\r\n\v\f";

// The programmer writes the boot section in pages of 256 bytes.
constexpr std::uint32_t kBootloaderPage = 256;

std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, unsigned(v));
  return buf;
}

Failure Refuse(std::size_t line_no, const std::string& what) {
  return Fail("Line " + std::to_string(line_no + 1) + ": " + what, kHexRefused);
}

// The line without its byte-order mark (first line only) and the white space around it;
// `column` gets where what is left begins in the line.
std::string_view Stripped(std::string_view line, bool first, std::size_t& column) {
  column = 0;
  if (first && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    column = kByteOrderMark.size();
  const std::size_t begin = line.find_first_not_of(kSpace, column);
  if (begin == line.npos) return {};
  column = begin;
  return line.substr(begin, line.find_last_not_of(kSpace) + 1 - begin);
}

// One record's bytes (count, address, type, data, checksum), or a reason why it has none.
// `column` is where the record begins in its line, for the reason.
bool RecordBytes(std::string_view record, std::size_t column, std::vector<std::uint8_t>& out,
                 std::string& why) {
  out.clear();
  std::size_t pos = 1;
  std::size_t want = 5;  // bytes in the record, known once the count is read
  while (out.size() < want) {
    if (pos + 2 > record.size()) {
      why = "the record ends after " + std::to_string(out.size()) + " of its " +
            std::to_string(want) + " bytes.";
      return false;
    }
    const int hi = HexDigit(record[pos]), lo = HexDigit(record[pos + 1]);
    if (hi < 0 || lo < 0) {
      why = "column " + std::to_string(column + pos + 1) + " is not a hexadecimal byte.";
      return false;
    }
    out.push_back(std::uint8_t(hi * 16 + lo));
    if (out.size() == 1) want = 5u + out[0];
    pos += 2;
  }
  if (pos < record.size()) {
    why = record.find('\n', pos) != record.npos
              ? "a line feed inside the line: the text's lines end in LF where CR LF was expected."
              : "text after the checksum.";
    return false;
  }
  return true;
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

HexArea HexArea::Update(const FlashGeometry& g) {
  return {0, g.ApplicationBytes(), std::uint32_t(g.page_size)};
}

HexArea HexArea::Bootloader() { return {kBootloaderStart, kFlashSize, kBootloaderPage}; }

Result<std::vector<HexData>> ParseHex(std::string_view text, HexSource source, const HexArea& area) {
  if (area.begin >= area.end || area.end > kFlashSize || area.page_size == 0)
    return Fail("The flash geometry is not known.", kHexNoGeometry);
  const auto lines = SplitHexText(text, source);
  auto seen = std::make_unique<std::bitset<kFlashSize>>();
  std::vector<HexData> data;
  std::vector<std::uint8_t> rec;
  std::string why;
  std::uint32_t highest = 0;   // highest data byte so far
  std::uint32_t last_end = 0;  // last byte of the most recent data record
  std::size_t highest_line = 0;
  bool ended = false;  // the end-of-file record came
  for (std::size_t i = 0; i < lines.size() && !ended; ++i) {
    std::size_t column = 0;
    const std::string_view line = Stripped(lines[i], i == 0, column);
    if (line.empty()) {
      if (source == HexSource::Carried) break;
      continue;
    }
    if (line[0] != ':') return Refuse(i, "the line is neither an Intel HEX record nor empty.");
    if (!RecordBytes(line, column, rec, why)) return Refuse(i, why);
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = std::uint8_t(sum + b);
    if (sum != 0) {
      const std::uint8_t want = std::uint8_t(rec.back() - sum);
      return Refuse(i, "checksum " + Hex(rec.back(), 2) + ", the record needs " + Hex(want, 2) + ".");
    }
    const std::uint8_t count = rec[0], type = rec[3];
    const std::uint32_t address = rec[1] * 256u + rec[2];
    if (type > 5) return Refuse(i, "record type " + Hex(type, 2) + " is not an Intel HEX type.");
    if (type == 2 || type == 4) {
      if (count != 2) return Refuse(i, "an extended address record holds 2 bytes.");
      if (rec[4] != 0 || rec[5] != 0)
        return Refuse(i, "extended address " + Hex(rec[4] * 256u + rec[5], 4) +
                             " places data beyond the 16-bit addresses of the unit.");
    }
    // The end-of-file record ends the image: a file cut at a line boundary has none.
    ended = type == 1;
    if (type != 0) continue;
    if (count == 0) return Refuse(i, "a data record without data.");
    const std::uint32_t first = address, last = address + count - 1;
    if (first < area.begin || last >= area.end)
      return Refuse(i, "data at " + Hex(first, 4) + ".." + Hex(last, 4) + " lies outside " +
                           Hex(area.begin, 4) + ".." + Hex(area.end - 1, 4) + ".");
    for (std::uint32_t a = first; a <= last; ++a) {
      if ((*seen)[a]) return Refuse(i, "address " + Hex(a, 4) + " is given data twice.");
      seen->set(a);
    }
    data.push_back({std::uint16_t(address), {rec.begin() + 4, rec.end() - 1}});
    if (last > highest || data.size() == 1) highest = last, highest_line = i;
    last_end = last;
  }
  if (data.empty()) return Fail("The file holds no data records.", kHexRefused);
  if (highest / area.page_size > last_end / area.page_size)
    return Refuse(highest_line, "data up to " + Hex(highest, 4) +
                                    " comes before records that end lower, so it would not be "
                                    "programmed.");
  // An image from a file or a download must end with its end-of-file record: one cut at a line
  // boundary is whole record by record. The carried text ends at its first empty line instead.
  if (!ended && source != HexSource::Carried)
    return Fail("The file has no end-of-file record (:00000001FF): it may have been cut short.", kHexRefused);
  return data;
}

UpdateImage UpdateImage::Blank(const FlashGeometry& g) {
  UpdateImage image;
  image.bytes.assign(g.ApplicationBytes(), 0xFF);
  return image;
}

Result<> PrepareImage(std::string_view text, HexSource source, const FlashGeometry& g, UpdateImage& image) {
  if (!g.Valid()) return Fail("The flash geometry is not known.", kHexNoGeometry);
  const Result<std::vector<HexData>> parse = ParseHex(text, source, HexArea::Update(g));
  if (!parse) return Fail(parse.reason(), parse.code());
  // The parser kept every byte inside the area, which is the image.
  UpdateImage fresh = UpdateImage::Blank(g);
  for (const HexData& d : *parse) {
    std::copy(d.bytes.begin(), d.bytes.end(), fresh.bytes.begin() + d.address);
    fresh.last_address = std::int32_t(d.address) + std::int32_t(d.bytes.size()) - 1;
  }
  image = std::move(fresh);
  return {};
}

Result<> LoadBootloaderImage(std::string_view text, BootloaderImage& image) {
  const Result<std::vector<HexData>> parse = ParseHex(text, HexSource::Carried, HexArea::Bootloader());
  if (!parse) return Fail(parse.reason(), parse.code());
  image.last_address = kBootloaderStart;
  for (const HexData& d : *parse) {
    std::copy(d.bytes.begin(), d.bytes.end(), image.bytes.begin() + d.address);
    image.last_address = std::int32_t(d.address) + std::int32_t(d.bytes.size()) - 1;
  }
  return {};
}

}  // namespace ox::firmware
