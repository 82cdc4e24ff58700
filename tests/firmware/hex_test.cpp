/*
 * Tests the Intel HEX reader through PrepareImage, ParseHex, SplitHexText and LoadBootloaderImage.
 * A table of texts checks that a read fills the update image byte by byte, and that a refused text
 * leaves the image untouched with a reason naming the line, column or address. Separate tests
 * check that ParseHex returns data records in text order and that line splitting depends on the
 * HexSource. Further tests show that the bootloader reader keeps bytes between readings. Each test
 * seeds its image with sentinel values, so a refusal can be shown to have written nothing.
 */
#include "firmware/core/hex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "hex_records.h"

namespace ox::firmware {
namespace {

using testing::Data;
using testing::kEof;
using testing::Record;

// The geometry test gives this as 248 pages of 256 bytes, 0xF800 bytes in all, which is the image
// size asserted below.
const FlashGeometry kUnit = FlashGeometry::FromReplies(0xF7, 0xFF);  // application area 0..0xF7FF
// The UTF-8 byte-order mark.
const std::string kBom = "\xEF\xBB\xBF";

// Each line gets CR LF after it, the last one included, so an empty string in the list becomes a
// bare "\r\n".
std::string CrLf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// One table drives the parser through the update reader: a text is either refused (with a piece
// of the reason, and the image left as it was) or read, and then the image holds exactly the
// bytes listed (0xFF elsewhere) and the last address of the most recent data record.
TEST(HexParser, ReadsExactlyWhatItAccepts) {
  // Only addresses in bytes carry data and all others must read 0xFF. The source defaults to
  // Download, so only cases marked File exercise the file line-end rules.
  struct Case {
    const char* name;
    std::string text;
    const char* refused;  // nullptr: read
    std::map<std::uint32_t, std::uint8_t> bytes = {};
    std::int32_t last = 0;
    HexSource source = HexSource::Download;
  };
  // The expected last address is that of the final byte of the most recent data record. For
  // example, three bytes at 0x10 end at 0x10 + 3 - 1 = 0x12.
  const Case cases[] = {
      {"data", CrLf({Data(0x10, {1, 2, 3}), kEof}), nullptr, {{0x10, 1}, {0x11, 2}, {0x12, 3}}, 0x12},
      {"lower-case digits, trailing blanks", CrLf({":0100000055aa  ", kEof}), nullptr, {{0, 0x55}}, 0},
      {"gaps and a zero extended address",
       CrLf({Record(4, 0, {0, 0}), Data(0, {1, 2}), Data(0x100, {3}), Record(5, 0, {0, 0, 0, 0}), kEof}),
       nullptr, {{0, 1}, {1, 2}, {0x100, 3}}, 0x100},
      {"zero extended segment, start segment", CrLf({Record(2, 0, {0, 0}), Record(3, 0, {0, 0, 1, 2}),
                                                     Data(4, {9}), kEof}),
       nullptr, {{4, 9}}, 4},
      {"last byte of the area", CrLf({Data(0xF7FF, {1}), kEof}), nullptr, {{0xF7FF, 1}}, 0xF7FF},
      // The last address follows the most recent record, not the highest one.
      {"descending within the last page", CrLf({Data(0x10, {1}), Data(0x05, {2}), kEof}), nullptr,
       {{0x10, 1}, {0x05, 2}}, 0x05},
      {"empty lines between records", CrLf({Data(0, {1}), "", "  \t", Data(2, {3}), kEof}), nullptr,
       {{0, 1}, {2, 3}}, 2},
      // The first record counts even when a byte-order mark or white space comes before it.
      {"byte-order mark before the first record", kBom + CrLf({Data(0, {0x0C}), Data(0x10, {2}), kEof}),
       nullptr, {{0, 0x0C}, {0x10, 2}}, 0x10},
      {"byte-order mark alone on the first line", CrLf({kBom, Data(0, {7}), kEof}), nullptr, {{0, 7}}, 0},
      {"blank before the first record", CrLf({" " + Data(0, {0x0C}), Data(0x10, {2}), kEof}), nullptr,
       {{0, 0x0C}, {0x10, 2}}, 0x10},
      {"tab before a record, file", "\t" + Data(0, {5}) + "\n" + Data(1, {6}) + " \r\n" + kEof + "\n", nullptr,
       {{0, 5}, {1, 6}}, 1, HexSource::File},
      {"byte-order mark on a later line", CrLf({Data(0, {1}), kBom + Data(0x10, {2})}),
       "Line 2: the line is neither an Intel HEX record nor empty."},
      {"foreign line", CrLf({"<html>", Data(0, {1}), kEof}), "Line 1: the line is neither"},
      {"error page", "<html>404 Not Found</html>\r\n", "Line 1: the line is neither"},
      {"two byte-order marks", CrLf({kBom + kBom + Data(0, {1})}), "Line 1: the line is neither"},
      {"bad checksum", CrLf({Data(0, {1}), Record(0, 0x10, {1, 2}, 1)}), "Line 2: checksum 0x"},
      {"record type 06", CrLf({Record(6, 0, {}), Data(0, {1})}), "type 0x06"},
      {"data at the bootloader", CrLf({Data(0xF800, {1})}), "outside"},
      {"data running into the bootloader", CrLf({Data(0xF7FF, {1, 2})}), "outside"},
      {"no data: end of file only", CrLf({kEof}), "The file holds no data records."},
      // A file cut at a line boundary: every record whole, the end-of-file record missing.
      {"cut at a line boundary", CrLf({Data(0, {1}), Data(0x10, {2})}), "no end-of-file record"},
      {"records after the end of file are not read", CrLf({Data(0, {1}), kEof, Data(0x10, {2})}), nullptr,
       {{0, 1}}, 0},
      {"no data: empty", "", "no data"},
      {"no data: blank lines", CrLf({kBom, "", " \t"}), "no data"},
      {"overlap", CrLf({Data(0x10, {1, 2, 3, 4}), Data(0x13, {5})}), "0x0013 is given data twice"},
      {"truncated record", CrLf({":10000000010203"}), "ends after 7 of its 21 bytes"},
      {"text after the checksum", CrLf({":0100000055AA55"}), "after the checksum"},
      {"not hexadecimal", CrLf({":0100000G01FE"}), "column 8"},
      {"not hexadecimal, after a blank", CrLf({"  :0100000G01FE"}), "column 10"},
      {"half a byte", CrLf({":01000000F"}), "ends after 4 of its 6"},
      {"colon alone", CrLf({":"}), "ends after 0 of its 5"},
      {"space inside a record", CrLf({":020000 0ABCD"}), "column 8"},
      {"nonzero extended linear address", CrLf({Record(4, 0, {0, 1}), Data(0, {1})}), "0x0001"},
      {"nonzero extended segment address", CrLf({Record(2, 0, {0x10, 0}), Data(0, {1})}), "0x1000"},
      {"data record without data", CrLf({Data(0, {1}), Data(0x20, {})}), "without data"},
      {"higher page before the last record", CrLf({Data(0x200, {1}), Data(0x10, {2})}),
       "would not be programmed"},
      // LF line ends in a download are one line, which would keep only the first record.
      {"download with LF line ends", Data(0, {1}) + "\n" + Data(0x10, {2}) + "\n" + kEof + "\r\n",
       "LF where CR LF"},
      {"file with LF line ends", Data(0, {1}) + "\n" + Data(0x10, {2}) + "\n" + kEof + "\n", nullptr,
       {{0, 1}, {0x10, 2}}, 0x10, HexSource::File},
      // A download's last piece without CR LF is not read, so it is not checked either.
      {"download: unterminated last piece", Data(0, {1}) + "\r\n" + kEof + "\r\n" + Record(0, 0x10, {1}, 1), nullptr,
       {{0, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case has data at 0x42, so an accepted read must reset it to 0xFF, and last_address -7
    // must be replaced. A refusal must leave both sentinels as they were.
    UpdateImage image = UpdateImage::Blank(kUnit);
    image.bytes[0x42] = 0x42;
    image.last_address = -7;
    const auto read = PrepareImage(c.text, c.source, kUnit, image);
    // The image keeps its 0xF800 bytes whether the text is read or refused.
    ASSERT_EQ(image.bytes.size(), 0xF800u);
    if (c.refused) {
      EXPECT_FALSE(read);
      // kHexRefused marks a bad text, as distinct from kHexNoGeometry below.
      EXPECT_EQ(read.code(), kHexRefused);
      EXPECT_NE(read.reason().find(c.refused), std::string::npos) << read.reason();
      EXPECT_EQ(image.bytes[0x42], 0x42);
      EXPECT_EQ(image.last_address, -7);
      // The bare parser, given the same source and the update area of this geometry, refuses the
      // same texts.
      EXPECT_FALSE(ParseHex(c.text, c.source, HexArea::Update(kUnit)));
      continue;
    }
    ASSERT_TRUE(read) << read.reason();
    // Walks every address of the area, and ASSERT stops at the first wrong byte so one bad case
    // does not flood the output.
    for (std::uint32_t a = 0; a < image.bytes.size(); ++a) {
      const auto it = c.bytes.find(a);
      ASSERT_EQ(image.bytes[a], it == c.bytes.end() ? 0xFF : it->second) << "at " << a;
    }
    EXPECT_EQ(image.last_address, c.last);
  }
  // Without a known geometry nothing is accepted.
  UpdateImage image;
  // Without an end-of-file record this text would be refused on its own, yet the code is
  // kHexNoGeometry, so the missing geometry is reported ahead of the text's faults.
  const auto refused = PrepareImage(CrLf({Data(0, {1})}), HexSource::Download, FlashGeometry{}, image);
  EXPECT_EQ(refused.code(), kHexNoGeometry);
  EXPECT_NE(refused.reason().find("geometry"), std::string::npos);
}

TEST(HexParser, GivesTheDataRecordsInTheTextsOrder) {
  // The extended address record and the end-of-file record yield no entries. The data comes back
  // unsorted, with 0x20 before 0x10 as written.
  const auto parse = ParseHex(CrLf({Record(4, 0, {0, 0}), Data(0x20, {1, 2}), Data(0x10, {3}), kEof}),
                              HexSource::Download, HexArea{0, 0x100, 0x100});
  ASSERT_TRUE(parse) << parse.reason();
  // A successful parse carries an empty reason.
  EXPECT_TRUE(parse.reason().empty());
  const std::vector<HexData>& data = *parse;
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].address, 0x20);
  EXPECT_EQ(data[0].bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(data[1].address, 0x10);
  EXPECT_EQ(data[1].bytes, (std::vector<std::uint8_t>{3}));
}

// Download splits only on CR LF and drops an unterminated last piece. File splits on LF or CR LF,
// keeps empty lines and reads the last line. Carried splits only on CR LF but keeps the last
// piece.
TEST(HexParser, LineEndsDependOnTheSource) {
  const std::string a = Data(0, {0xA1}), b = Data(1, {0xB1}), c = Data(2, {0xC1});
  struct Case {
    const char* name;
    HexSource source;
    std::string text;
    std::vector<std::string> lines;
  };
  // In the file case a trailing LF ends the last line without adding an empty one, so "a\n\nb\n"
  // gives three lines.
  const Case cases[] = {
      {"download: unterminated last piece lost", HexSource::Download, a + "\r\n" + b, {a}},
      {"download: LF alone is no line end", HexSource::Download, a + "\n" + b + "\n" + c + "\r\n",
       {a + "\n" + b + "\n" + c}},
      {"file: LF and CR LF, last line read", HexSource::File, a + "\n" + b + "\r\n" + c, {a, b, c}},
      {"file: empty lines kept", HexSource::File, a + "\n\n" + b + "\n", {a, "", b}},
      {"carried: last piece read", HexSource::Carried, a + "\r\n" + b, {a, b}},
      {"carried: LF alone is no line end", HexSource::Carried, a + "\n" + b, {a + "\n" + b}},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.name);
    const auto got = SplitHexText(c2.text, c2.source);
    // The lines are compared as strings, whatever element type SplitHexText returns.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c2.lines);
  }
}

// The bootloader reader: data in the boot section only, an empty line ends the text, and the
// image keeps what no record covers.
TEST(HexParser, BootloaderImage) {
  struct Case {
    const char* name;
    std::string text;
    const char* refused;
    std::map<std::uint32_t, std::uint8_t> bytes = {};
    std::int32_t last = 0;
  };
  // Unlike the update table, unlisted bytes are expected to stay 0 here, and no end-of-file record
  // is required.
  const Case cases[] = {
      {"boot section", CrLf({Data(0xF800, {1}), Data(0xFF0B, {2}), kEof}), nullptr,
       {{0xF800, 1}, {0xFF0B, 2}}, 0xFF0B},
      {"last piece without CR LF", CrLf({Data(0xF800, {1})}) + Data(0xF801, {2}), nullptr,
       {{0xF800, 1}, {0xF801, 2}}, 0xF801},
      {"byte-order mark first", kBom + CrLf({Data(0xF800, {4})}), nullptr, {{0xF800, 4}}, 0xF800},
      // What follows an empty line is not read, so it is not checked either.
      {"empty line ends the text", CrLf({Data(0xF800, {1}), "", ":bad", Data(0xF900, {2})}), nullptr,
       {{0xF800, 1}}, 0xF800},
      {"empty first line: nothing read", CrLf({"", Data(0xF800, {1})}), "no data"},
      {"foreign line", CrLf({Data(0xF800, {1}), "garbage", Data(0xF900, {2})}), "Line 2: the line"},
      {"below the boot section", CrLf({Data(0xF7FF, {1})}), "outside"},
      // A record running past 0xFFFF would be read beyond the image by the programmer's pages.
      {"past 0xFFFF", CrLf({Data(0xFFFF, {1, 2})}), "outside 0xF800..0xFFFF"},
      {"bad checksum", CrLf({Record(0, 0xF800, {1}, 1)}), "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is indexed by absolute flash address, so boot-section data lands at 0xF800 and up.
    auto image = std::make_unique<BootloaderImage>();
    // Bytes that no record covers are kept across a read, unlike the update image, which is reset
    // to 0xFF.
    image->bytes[0xFE00] = 0x77;  // kept between readings
    image->last_address = 0x1234;
    const auto read = LoadBootloaderImage(c.text, *image);
    if (c.refused) {
      EXPECT_FALSE(read);
      EXPECT_NE(read.reason().find(c.refused), std::string::npos) << read.reason();
      EXPECT_EQ(image->last_address, 0x1234);
      EXPECT_EQ(image->bytes[0xF800], 0);
      continue;
    }
    ASSERT_TRUE(read) << read.reason();
    auto want = c.bytes;
    want.emplace(0xFE00, 0x77);
    for (std::uint32_t a = 0; a < kFlashSize; ++a) {
      const auto it = want.find(a);
      // The expected 0 elsewhere is the fresh image's zero fill.
      ASSERT_EQ(image->bytes[a], it == want.end() ? 0 : it->second) << "at " << a;
    }
    EXPECT_EQ(image->last_address, c.last);
  }
}

TEST(HexParser, BootloaderImageKeepsItsBytesBetweenReadings) {
  auto boot = std::make_unique<BootloaderImage>();
  // Two bytes at 0xF800 end at 0xF801.
  ASSERT_TRUE(LoadBootloaderImage(CrLf({Data(0xF800, {0x11, 0x22}), kEof}), *boot));
  EXPECT_EQ(boot->last_address, 0xF801);
  // The second text has no end-of-file record and is still read. It overlays the first reading
  // rather than clearing it, and the last address follows the newer record.
  ASSERT_TRUE(LoadBootloaderImage(CrLf({Data(0xF900, {0x33})}), *boot));
  EXPECT_EQ(boot->bytes[0xF801], 0x22);
  EXPECT_EQ(boot->bytes[0xF900], 0x33);
  EXPECT_EQ(boot->last_address, 0xF900);
}

}  // namespace
}  // namespace ox::firmware
