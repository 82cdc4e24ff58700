// The calibration-file names a server listing holds for one unit, the name of a new upload and
// the addresses of both.
#include "app/core/calibr_listing.h"
#include "tests/support/local_time.h"

#include <gtest/gtest.h>

namespace ox::app {
namespace {

using Names = std::vector<std::string>;

// One row of an Apache-style index page.
std::string Row(const std::string& name) {
  // The name appears twice in each row, as the link's address and as its text; the date and size
  // columns are the same in every row.
  return "<tr><td><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a href=\"" + name + "\">" + name +
         "</a></td><td align=\"right\">2014-03-03 14:07  </td><td align=\"right\">1.2K</td></tr>\n";
}
// The page head holds a parent link whose text contains no calibration name; kTail closes the
// table and the page.
const std::string kHead = "<html><head><title>Index of /~dorvane/Calibr</title></head><body><table>\n"
                          "<tr><td><a href=\"/~dorvane/\">Parent Directory</a></td></tr>\n";
const std::string kTail = "</table></body></html>\n";

// Each case gives a page, a serial and the names CalibrFileNames must return, in page order. The
// serial must be the whole part before the underscore, so ZAZOR058_ and XZAZOR05_ files are not
// taken for ZAZOR05. An empty serial gives nothing. A serial containing a quote and > gives
// nothing, even though the page holds that serial followed by .pref.
TEST(CalibrListing, NamesOfTheSerialInListingOrder) {
  struct Case {
    const char* what;
    std::string listing;
    std::string serial;
    Names names;
  };
  const Case cases[] = {
      {"two files among others",
       kHead + Row("A1B2C3_2013_05_02_10_11.pref") + Row("FT5QX2AB_2014_03_03_14_07.pref") +
           Row("A1B2C3_2014_01_20_08_00.pref") + kTail,
       "A1B2C3", {"A1B2C3_2013_05_02_10_11.pref", "A1B2C3_2014_01_20_08_00.pref"}},
      {"other serials only", kHead + Row("FT5QX2AB_2014_03_03_14_07.pref") + kTail, "A1B2C3", {}},
      {"an empty page", "", "A1B2C3", {}},
      {"no serial", kHead + Row("A1B2C3_2013_05_02_10_11.pref") + kTail, "", {}},
      {"a longer serial that starts with this one",
       kHead + Row("ZAZOR058_2015_12_01_09_05.pref") + Row("ZAZOR05_2015_11_30_17_45.pref") +
           Row("XZAZOR05_2015_11_30_17_45.pref") + kTail,
       "ZAZOR05", {"ZAZOR05_2015_11_30_17_45.pref"}},
      {"older .bbc files and any case of the extension",
       kHead + Row("A1B2C3_old.bbc") + Row("A1B2C3_2013_05_02_10_11.PREF") + Row("A1B2C3_notes.txt") + kTail,
       "A1B2C3", {"A1B2C3_old.bbc", "A1B2C3_2013_05_02_10_11.PREF"}},
      {"the serial in a link's text only", "<a href=\"x.pref\">A1B2C3 archive</a>" + Row("A1B2C3_a.pref"),
       "A1B2C3", {"A1B2C3_a.pref"}},
      // The last name has no "</a>" after it: kept when its `">` closes it, dropped when cut.
      {"cut after a complete address", kHead + Row("A1B2C3_a.pref") + "<a href=\"A1B2C3_b.pref\">A1B2",
       "A1B2C3", {"A1B2C3_a.pref", "A1B2C3_b.pref"}},
      {"cut inside the address", kHead + Row("A1B2C3_a.pref") + "<a href=\"A1B2C3_b.pr", "A1B2C3",
       {"A1B2C3_a.pref"}},
      {"serial at the very end", "A1B2C3", "A1B2C3", {}},
      {"a serial that holds the name's end", "<a href=\"A\">B.pref\">A\">B.pref</a>", "A\">B", {}},
      {"hostile names",
       kHead + Row("A1B2C3/../../etc/passwd.pref") + Row("A1B2C3\\..\\boot.pref") + Row("A1B2C3_\x01.pref") +
           Row("A1B2C3_x.pref.exe") + Row("A1B2C3_\"x.pref") + Row("A1B2C3_ok.pref") + kTail,
       "A1B2C3", {"A1B2C3_ok.pref"}},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT, so the trace puts the failing case's description into the
    // message.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CalibrFileNames(c.listing, c.serial), c.names);
  }
}

// Both .pref and .bbc pass in any letter case, and spaces are allowed. Path separators of either
// kind, a drive colon, a question mark, control bytes, a leading dot, a doubled dot before the
// extension, an empty stem and trailing text after the extension are all refused.
TEST(CalibrListing, OnlyPlainFileNamesPass) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"A1B2C3_2015_12_01_09_05.pref", true}, {"x.PREF", true}, {"x.BbC", true}, {"a b.pref", true},
      {"../x.pref", false}, {"a/b.pref", false}, {"a\\b.pref", false}, {".pref", false},
      {".hidden.pref", false}, {"x..pref", false}, {"x\x01.pref", false}, {"x\x7f.pref", false},
      {"x\n.pref", false}, {"c:x.pref", false}, {"x?.pref", false}, {"x.prefs", false},
      {"x.pref.exe", false}, {"", false}, {std::string(250, 'a') + ".pref", true},
      {std::string(251, 'a') + ".pref", false},
  };
  // The length limit is 255 characters in all: 250 letters plus .pref (5) passes, and 251 plus
  // .pref fails.
  for (const auto& c : cases) EXPECT_EQ(IsPlainCalibrName(c.name), c.plain) << c.name;
}

TEST(CalibrListing, FileNameFromSerialAndLocalTime) {
  // Every time is built at second 59, which never shows: the name stops at the minute.
  const auto at = [](int y, int mo, int d, int h, int mi) { return ox::test::LocalTime(y, mo, d, h, mi, 59); };
  // Each part is zero-padded to a fixed width, so 1 December at 9:05 becomes 2015_12_01_09_05.
  EXPECT_EQ(CalibrFileName("A1B2C3", at(2015, 12, 1, 9, 5)), "A1B2C3_2015_12_01_09_05.pref");
  EXPECT_EQ(CalibrFileName("FT5QX2AB", at(2014, 3, 3, 14, 7)), "FT5QX2AB_2014_03_03_14_07.pref");
  EXPECT_EQ(CalibrFileName("ZAZOR0123", at(2099, 12, 31, 23, 59)), "ZAZOR0123_2099_12_31_23_59.pref");
  // What is uploaded is what a later listing finds again.
  const std::string name = CalibrFileName("ZAZOR05", at(2015, 12, 1, 9, 5));
  // A name made by CalibrFileName passes CalibrFileNames' own filter when it stands alone on a
  // one-row page.
  EXPECT_EQ(CalibrFileNames(Row(name), "ZAZOR05"), Names{name});
  EXPECT_EQ(kCalibrFtpFolder, "/public_html/Calibr/");
}

TEST(CalibrListing, AddressesEncodeTheName) {
  // Letters, digits, underscore and dot are left as they are.
  EXPECT_EQ(UrlEncodeName("A1B2C3_2015_12_01_09_05.pref"), "A1B2C3_2015_12_01_09_05.pref");
  // Space, %, #, ?, & and + become upper-case hex escapes (space to %20), while ~, - and . stay as
  // they are.
  EXPECT_EQ(UrlEncodeName("a b%#?&+~-.pref"), "a%20b%25%23%3F%26%2B~-.pref");
  // Each byte is escaped on its own, a high byte included, and / is escaped as well.
  EXPECT_EQ(UrlEncodeName("\xE9/\x01"), "%E9%2F%01");
  // The calibration folder is appended to the base with no trailing slash.
  EXPECT_EQ(CalibrListingUrl("http://example.org"), "http://example.org/~dorvane/Calibr");
  // Trailing slashes on the base collapse into one before the folder, and the file name is
  // escaped.
  EXPECT_EQ(CalibrFileUrl("https://example.org//", "a b.pref"),
            "https://example.org/~dorvane/Calibr/a%20b.pref");
}

}  // namespace
}  // namespace ox::app
