#include "firmware/core/hex.h"

#include <gtest/gtest.h>

#include <map>

#include "hex_records.h"

namespace ox::firmware {
namespace {

using testing::Data;
using testing::kEof;
using testing::Record;

// A small flash of 4 pages of 16 bytes keeps the expectations readable.
const FlashGeometry kSmall{4, 16};

std::string CrLf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Records both readers take the same way: the bytes they store and the last address they leave
// (nullopt: the preset stays, 0 for the update image and 0xF800 for the bootloader image).
TEST(HexReaders, RecordsAreReadAlikeWithTheirOwnPresets) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::optional<std::int32_t> last;
  };
  const Case cases[] = {
      {"data", CrLf({Data(0x10, {1, 2, 3})}), {{0x10, 1}, {0x11, 2}, {0x12, 3}}, 0x12},
      {"lower-case digits", CrLf({":02002000abcdxx"}), {{0x20, 0xAB}, {0x21, 0xCD}}, 0x21},
      {"wrong checksum accepted", CrLf({Record(0, 0x08, {7}, 1)}), {{0x08, 7}}, 0x08},
      {"nothing read after the data", CrLf({":0100000041ZZZZ"}), {{0x00, 0x41}}, 0x00},
      {"end of file", CrLf({kEof}), {}, std::nullopt},
      {"extended segment", CrLf({Record(2, 0, {0x10, 0x00})}), {}, std::nullopt},
      {"start segment", CrLf({Record(3, 0, {0, 0, 1, 2})}), {}, std::nullopt},
      {"extended linear", CrLf({Record(4, 0, {0x00, 0x01})}), {}, std::nullopt},
      {"start linear", CrLf({Record(5, 0, {0, 0, 1, 2})}), {}, std::nullopt},
      // Addresses are 16-bit only: an extended address does not move the next record.
      {"16-bit addresses", CrLf({Record(4, 0, {0, 1}), Data(0x04, {9})}), {{0x04, 9}}, 0x04},
      // The last address follows the most recent record, not the highest one.
      {"descending", CrLf({Data(0x30, {5}), Data(0x02, {6, 6})}), {{0x30, 5}, {0x02, 6}, {0x03, 6}},
       0x03},
      {"data record without data", CrLf({Data(0x05, {})}), {}, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateImage update;
    std::string error;
    ASSERT_TRUE(PrepareImage(c.text, HexSource::Download, kSmall, update, &error)) << error;
    ASSERT_EQ(update.bytes.size(), 64u);
    BootloaderImage boot;
    ASSERT_TRUE(LoadBootloaderImage(c.text, boot, &error)) << error;
    for (std::uint32_t a = 0; a < 64; ++a) {
      const auto it = c.bytes.find(a);
      EXPECT_EQ(update.bytes[a], it == c.bytes.end() ? 0xFF : it->second) << "update at " << a;
      EXPECT_EQ(boot.bytes[a], it == c.bytes.end() ? 0x00 : it->second) << "boot at " << a;
    }
    EXPECT_EQ(update.last_address, c.last.value_or(0));
    EXPECT_EQ(boot.last_address, c.last.value_or(0xF800));
  }
}

TEST(HexReaders, AFieldThatIsNotHexEndsTheReadingAndChangesNothing) {
  const std::string bad_lines[] = {":", ":1", ":0G000000", ":0100", ":02000000AB", ":020000 0ABCD"};
  for (const auto& bad : bad_lines) {
    SCOPED_TRACE(bad);
    const std::string text = CrLf({Data(0, {1}), bad, Data(1, {2})});
    UpdateImage update = UpdateImage::Blank(kSmall);
    update.bytes[9] = 0x42;
    std::string error;
    EXPECT_FALSE(PrepareImage(text, HexSource::Download, kSmall, update, &error));
    EXPECT_NE(error.find("Line 2"), std::string::npos) << error;
    EXPECT_EQ(update.bytes[0], 0xFF);
    EXPECT_EQ(update.bytes[9], 0x42);

    BootloaderImage boot;
    boot.last_address = 0x1234;
    EXPECT_FALSE(LoadBootloaderImage(text, boot, &error));
    EXPECT_EQ(boot.bytes[0], 0);
    EXPECT_EQ(boot.last_address, 0x1234);
  }
}

TEST(HexReaders, LineEndsDependOnTheSource) {
  const std::string a = Data(0, {0xA1}), b = Data(1, {0xB1}), c = Data(2, {0xC1});
  struct Case {
    const char* name;
    HexSource source;
    std::string text;
    std::vector<std::string> lines;
  };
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
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c2.lines);
  }
  // An LF-only download is one line, so only its first record lands.
  UpdateImage image;
  ASSERT_TRUE(PrepareImage(a + "\n" + b + "\n" + c + "\n" + kEof + "\r\n", HexSource::Download,
                           kSmall, image));
  EXPECT_EQ(image.bytes[0], 0xA1);
  EXPECT_EQ(image.bytes[1], 0xFF);
  EXPECT_EQ(image.last_address, 0);
}

TEST(HexReaders, UpdateReaderPassesOverNonRecordsTheBootloaderReaderStopsThere) {
  for (const std::string stop : {"", "garbage", " :0100030011EB"}) {
    SCOPED_TRACE("between the records: '" + stop + "'");
    const std::string text = CrLf({Data(0, {1}), stop, Data(2, {3})});
    UpdateImage update;
    ASSERT_TRUE(PrepareImage(text, HexSource::Download, kSmall, update));
    EXPECT_EQ(update.bytes[2], 3);
    EXPECT_EQ(update.last_address, 2);
    BootloaderImage boot;
    ASSERT_TRUE(LoadBootloaderImage(text, boot));
    EXPECT_EQ(boot.bytes[0], 1);
    EXPECT_EQ(boot.bytes[2], 0);
    EXPECT_EQ(boot.last_address, 0);
  }
}

TEST(HexReaders, BootloaderImageKeepsItsBytesBetweenReadings) {
  BootloaderImage boot;
  ASSERT_TRUE(LoadBootloaderImage(CrLf({Data(0xF800, {0x11, 0x22}), kEof}), boot));
  EXPECT_EQ(boot.last_address, 0xF801);
  // A second text without data: the bytes stay and the last address is preset again.
  ASSERT_TRUE(LoadBootloaderImage(CrLf({kEof}), boot));
  EXPECT_EQ(boot.bytes[0xF800], 0x11);
  EXPECT_EQ(boot.last_address, 0xF800);
  ASSERT_TRUE(LoadBootloaderImage(CrLf({Data(0xF900, {0x33})}), boot));
  EXPECT_EQ(boot.bytes[0xF801], 0x22);
  EXPECT_EQ(boot.bytes[0xF900], 0x33);
}

TEST(HexReaders, DataOutsideAnImageIsNotStored) {
  // The unit's geometry: 0xF800 and above is the bootloader, not part of the update image.
  const auto unit = FlashGeometry::FromReplies(0xF7, 0xFF);
  UpdateImage update;
  ASSERT_TRUE(PrepareImage(CrLf({Data(0xF7FF, {1, 2})}), HexSource::Download, unit, update));
  ASSERT_EQ(update.bytes.size(), 0xF800u);
  EXPECT_EQ(update.bytes[0xF7FF], 1);
  EXPECT_EQ(update.last_address, 0xF800);  // the record's end, though it is not in the image
  // A record that runs past 0xFFFF keeps its first byte in the bootloader image.
  BootloaderImage boot;
  ASSERT_TRUE(LoadBootloaderImage(CrLf({Data(0xFFFF, {7, 8})}), boot));
  EXPECT_EQ(boot.bytes[0xFFFF], 7);
  EXPECT_EQ(boot.bytes[0], 0);
  EXPECT_EQ(boot.last_address, 0x10000);
}

TEST(HexReaders, ReadHexLineTakesOneLine) {
  UpdateImage image = UpdateImage::Blank(kSmall);
  EXPECT_TRUE(ReadHexLine("not a record", image));
  EXPECT_TRUE(ReadHexLine(Data(0x3F, {0x5A}), image));
  EXPECT_EQ(image.bytes[0x3F], 0x5A);
  EXPECT_EQ(image.last_address, 0x3F);
  std::string error;
  EXPECT_FALSE(ReadHexLine(":01004000", image, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(image.last_address, 0x3F);
}

}  // namespace
}  // namespace ox::firmware
