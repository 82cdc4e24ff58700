/*
 * Checks an Intel HEX text against the flash area an image may fill, before anything is erased,
 * and returns the first fault as one "Line N:" sentence. Each caller splits the text with
 * SplitHexText and passes the lines, the data area and the page size to Check. Check reads each
 * record through RecordBytes, then verifies its checksum, type, extended address, bounds and
 * overlaps. At the end it checks that some data exists and that no data lies in a page above the
 * last record's page.
 */
#include "firmware/core/hexcheck.h"

#include <bitset>
#include <cstdio>
#include <memory>
#include <vector>

namespace ox::firmware {

namespace {

// The programmer writes the boot section in pages of 256 bytes.
constexpr std::uint32_t kBootloaderPage = 256;

// Returns -1 for anything but a hexadecimal digit, which RecordBytes reports as a bad column.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Zero-pads to `digits`, so Hex(0xF8, 4) gives "0x00F8".
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, unsigned(v));
  return buf;
}

ImageCheck Refuse(std::size_t line_no, const std::string& what) {
  // `line_no` is a zero-based index and is shown one-based.
  return {false, "Line " + std::to_string(line_no + 1) + ": " + what};
}

// One record's bytes (count, address, type, data, checksum), or a reason why it has none.
bool RecordBytes(std::string_view line, std::vector<std::uint8_t>& out, std::string& why) {
  out.clear();
  std::size_t pos = 1;
  std::size_t want = 5;  // bytes in the record, known once the count is read
  while (out.size() < want) {
    if (pos + 2 > line.size()) {
      why = "the record ends after " + std::to_string(out.size()) + " of its " +
            std::to_string(want) + " bytes.";
      return false;
    }
    const int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
    if (hi < 0 || lo < 0) {
      // The colon sits at column 1, so the byte at `pos` begins at column pos + 1.
      why = "column " + std::to_string(pos + 1) + " is not a hexadecimal byte.";
      return false;
    }
    out.push_back(std::uint8_t(hi * 16 + lo));
    // A count byte of n makes the record 5 + n bytes: count, two address bytes, type, n data bytes
    // and checksum. For example, 0x10 gives 21 bytes, or 42 digits after the colon.
    if (out.size() == 1) want = 5u + out[0];
    pos += 2;
  }
  const std::string_view rest = line.substr(pos);
  // Only spaces and tabs may follow the checksum.
  if (rest.find_first_not_of(" \t") != rest.npos) {
    why = rest.find('\n') != rest.npos
              ? "a line feed inside the line: the text's lines end in LF where CR LF was expected."
              : "text after the checksum.";
    return false;
  }
  return true;
}

// Data must lie in [area_begin, area_end); programming runs in pages of `page_size` up to the page
// of the last data record's end.
ImageCheck Check(const std::vector<std::string_view>& lines, bool stop_at_non_record,
                 std::uint32_t area_begin, std::uint32_t area_end, std::uint32_t page_size) {
  // One bit per flash address, allocated on the heap.
  auto seen = std::make_unique<std::bitset<kFlashSize>>();
  std::vector<std::uint8_t> rec;
  std::string why;
  bool any_data = false;
  std::uint32_t highest = 0;      // highest data byte so far
  std::uint32_t last_end = 0;     // last byte of the most recent data record
  std::size_t highest_line = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line[0] != ':') {
      if (stop_at_non_record) break;
      continue;
    }
    if (!RecordBytes(line, rec, why)) return Refuse(i, why);
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = std::uint8_t(sum + b);
    if (sum != 0) {
      // The needed checksum is the given one minus the total. If the other bytes sum to 0x20 and
      // the checksum is 0xE1, the total is 0x01 and 0xE0 is needed.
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
    // Types 1, 3 and 5 are passed over, and reading goes on after an end-of-file record.
    if (type != 0) continue;
    if (count == 0) return Refuse(i, "a data record without data.");
    // `last` may pass 0xFFFF, but both callers keep area_end at or below kFlashSize, so the bound
    // test refuses it before `seen` is indexed.
    const std::uint32_t first = address, last = address + count - 1;
    if (first < area_begin || last >= area_end)
      return Refuse(i, "data at " + Hex(first, 4) + ".." + Hex(last, 4) + " lies outside " +
                           Hex(area_begin, 4) + ".." + Hex(area_end - 1, 4) + ".");
    for (std::uint32_t a = first; a <= last; ++a) {
      if ((*seen)[a]) return Refuse(i, "address " + Hex(a, 4) + " is given data twice.");
      seen->set(a);
    }
    any_data = true;
    if (last > highest) highest = last, highest_line = i;
    last_end = last;
  }
  if (!any_data) return {false, "The file holds no data records."};
  // With 256-byte pages, data ending at 0x020F (page 2) followed by a last record ending at 0x000F
  // (page 0) is refused.
  if (highest / page_size > last_end / page_size)
    return Refuse(highest_line, "data up to " + Hex(highest, 4) +
                                    " comes before records that end lower, so it would not be "
                                    "programmed.");
  return {true, {}};
}

}  // namespace

ImageCheck CheckUpdateImage(std::string_view text, HexSource source, const FlashGeometry& g) {
  if (!g.Valid()) return {false, "The flash geometry is not known."};
  return Check(SplitHexText(text, source), false, 0, g.ApplicationBytes(),
               std::uint32_t(g.page_size));
}

ImageCheck CheckBootloaderImage(std::string_view text) {
  return Check(SplitHexText(text, HexSource::Carried), true, kBootloaderStart, kFlashSize,
               kBootloaderPage);
}

}  // namespace ox::firmware
