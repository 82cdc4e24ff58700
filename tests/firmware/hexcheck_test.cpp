#include "firmware/core/hexcheck.h"

#include <gtest/gtest.h>

#include "hex_records.h"

namespace ox::firmware {
namespace {

using testing::Data;
using testing::kEof;
using testing::Record;

std::string CrLf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

TEST(CheckUpdateImage, RefusesWhatTheReaderWouldTakeBlindly) {
  const auto unit = FlashGeometry::FromReplies(0xF7, 0xFF);  // application area 0..0xF7FF
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // nullptr: accepted; else a piece of the reason
  };
  const Case cases[] = {
      {"good, with gaps and a zero extended address",
       CrLf({Record(4, 0, {0, 0}), Data(0, {1, 2}), Data(0x100, {3}), Record(5, 0, {0, 0, 0, 0}),
             kEof}),
       nullptr},
      {"blank and foreign lines are passed over", CrLf({"", "<html>", Data(0, {1}), kEof}), nullptr},
      {"lower-case digits, trailing blanks", CrLf({":0100000055aa  ", kEof}), nullptr},
      {"last byte of the area", CrLf({Data(0xF7FF, {1})}), nullptr},
      {"descending within the last page", CrLf({Data(0x10, {1}), Data(0x05, {2})}), nullptr},
      {"bad checksum", CrLf({Data(0, {1}), Record(0, 0x10, {1, 2}, 1)}), "Line 2: checksum"},
      {"record type 06", CrLf({Record(6, 0, {}), Data(0, {1})}), "type 0x06"},
      {"data at the bootloader", CrLf({Data(0xF800, {1})}), "outside"},
      {"data running into the bootloader", CrLf({Data(0xF7FF, {1, 2})}), "outside"},
      {"no data: end of file only", CrLf({kEof}), "no data"},
      {"no data: an error page", "<html>404 Not Found</html>\r\n", "no data"},
      {"no data: empty", "", "no data"},
      {"overlap", CrLf({Data(0x10, {1, 2, 3, 4}), Data(0x13, {5})}), "0x0013 is given data twice"},
      {"truncated record", CrLf({":10000000010203"}), "ends after 7 of its 21 bytes"},
      {"text after the checksum", CrLf({":0100000055AA55"}), "after the checksum"},
      {"not hexadecimal", CrLf({":0100000G01FE"}), "column 8"},
      {"half a byte", CrLf({":01000000F"}), "ends after 4 of its 6"},
      {"nonzero extended linear address", CrLf({Record(4, 0, {0, 1}), Data(0, {1})}), "0x0001"},
      {"nonzero extended segment address", CrLf({Record(2, 0, {0x10, 0}), Data(0, {1})}), "0x1000"},
      {"data record without data", CrLf({Data(0, {1}), Data(0x20, {})}), "without data"},
      {"higher page before the last record", CrLf({Data(0x200, {1}), Data(0x10, {2})}),
       "would not be programmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageCheck r = CheckUpdateImage(c.text, HexSource::Download, unit);
    if (!c.reason) {
      EXPECT_TRUE(r.ok) << r.reason;
      EXPECT_TRUE(r.reason.empty());
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
  }
}

TEST(CheckUpdateImage, SeesTheLinesTheReaderSees) {
  const auto unit = FlashGeometry::FromReplies(0xF7, 0xFF);
  // LF line ends: a download reads them as one line and would keep only the first record.
  const std::string lf = Data(0, {1}) + "\n" + Data(0x10, {2}) + "\n" + kEof + "\r\n";
  const ImageCheck download = CheckUpdateImage(lf, HexSource::Download, unit);
  EXPECT_FALSE(download.ok);
  EXPECT_NE(download.reason.find("LF"), std::string::npos) << download.reason;
  EXPECT_TRUE(CheckUpdateImage(lf, HexSource::File, unit).ok);
  // A download's last piece without CR LF is not read, so it is not checked either.
  EXPECT_TRUE(CheckUpdateImage(Data(0, {1}) + "\r\n" + Record(0, 0x10, {1}, 1), HexSource::Download,
                               unit).ok);
  // Without a known geometry nothing is accepted.
  EXPECT_FALSE(CheckUpdateImage(CrLf({Data(0, {1})}), HexSource::Download, FlashGeometry{}).ok);
}

TEST(CheckBootloaderImage, DataBelongsInTheBootSection) {
  EXPECT_TRUE(CheckBootloaderImage(CrLf({Data(0xF800, {1}), Data(0xFF0B, {2}), kEof})).ok);
  EXPECT_FALSE(CheckBootloaderImage(CrLf({Data(0xF7FF, {1})})).ok);
  // A record that runs past 0xFFFF would wrap for the 16-bit readers.
  EXPECT_FALSE(CheckBootloaderImage(CrLf({Data(0xFFFF, {1, 2})})).ok);
  // The reader stops at a blank line; so does the check: what follows is not read.
  EXPECT_TRUE(CheckBootloaderImage(CrLf({Data(0xF800, {1}), "", ":bad"})).ok);
  EXPECT_FALSE(CheckBootloaderImage(CrLf({"", Data(0xF800, {1})})).ok);
}

}  // namespace
}  // namespace ox::firmware
