#include "firmware/core/bootcmd.h"

#include <gtest/gtest.h>

#include "hex_records.h"

namespace ox::firmware::boot {
namespace {

using testing::Data;

const FlashGeometry kUnit = FlashGeometry::FromReplies(0xF7, 0xFF);

UpdateImage Read(const std::string& text) {
  UpdateImage image;
  const auto read = PrepareImage(text + testing::kEof + "\r\n", HexSource::Download, kUnit, image);
  EXPECT_TRUE(read) << read.reason();
  return image;
}

TEST(PlanProgramming, ImageEndingInPage0x58TakesEightyNinePages) {
  // Data in page 0 and a last record that ends inside page 0x58, leaving the rest of it blank.
  const UpdateImage image =
      Read(Data(0x0000, {0x0C, 0x94, 0x34, 0x00}) + "\r\n" + Data(0x5810, {0x11, 0x22}) + "\r\n");
  ASSERT_EQ(image.last_address, 0x5811);
  const auto plan = PlanProgramming(image, kUnit);
  ASSERT_EQ(plan.size(), 89u);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].page, int(i));
    EXPECT_EQ(plan[i].fill.size(), 259u);
    EXPECT_EQ(plan[i].write, (std::array<std::uint8_t, 2>{'W', std::uint8_t(i)}));
  }

  // Page 0x58 as it goes out: "F", 0x80 words, offset 0, then the image's 256 bytes.
  const PageStep& last = plan.back();
  std::vector<std::uint8_t> want = {'F', 0x80, 0x00};
  for (int k = 0; k < 256; ++k) want.push_back(k == 0x10 ? 0x11 : k == 0x11 ? 0x22 : 0xFF);
  EXPECT_EQ(last.fill, want);
  EXPECT_EQ(last.fill_reply, std::uint8_t(0x11 + 0x22 + 254 * 0xFF));
  EXPECT_EQ(plan[0].fill_reply, std::uint8_t(0x0C + 0x94 + 0x34 + 0x00 + 252 * 0xFF));
  EXPECT_EQ(plan[1].fill_reply, std::uint8_t(256 * 0xFF));  // a gap page is all 0xFF

  // Progress: 100 x (a + S) / last address, to the nearest whole number.
  EXPECT_EQ(plan[0].progress, 1);    // 25600 / 22545 = 1.14
  EXPECT_EQ(plan[43].progress, 50);  // 1126400 / 22545 = 49.96
  EXPECT_EQ(plan[87].progress, 100);  // 2252800 / 22545 = 99.92
  EXPECT_EQ(plan[88].progress, 101);  // past the last address; the gauge clamps
}

TEST(PlanProgramming, EdgesOfTheImage) {
  // No data: the last address is 0 and page 0 alone would go out (the parser refuses such a
  // text before anything is erased, so the image is made by hand).
  UpdateImage none = UpdateImage::Blank(kUnit);
  ASSERT_EQ(PlanProgramming(none, kUnit).size(), 1u);
  EXPECT_EQ(PlanProgramming(none, kUnit)[0].progress, 100);
  // A last address on a page's first byte starts that page; past the image nothing is planned.
  EXPECT_EQ(PlanProgramming(Read(Data(0x0100, {1}) + "\r\n"), kUnit).size(), 2u);
  UpdateImage past = UpdateImage::Blank(kUnit);
  past.last_address = 0xF800;
  EXPECT_EQ(PlanProgramming(past, kUnit).size(), 248u);
  // An image that does not match the geometry gives no plan.
  EXPECT_TRUE(PlanProgramming(UpdateImage{}, kUnit).empty());
}

TEST(BootCommands, RepliesAndProgress) {
  EXPECT_TRUE(HasBootReply("Boot"));
  EXPECT_TRUE(HasBootReply(std::string("\x00\xC0xyBoot!", 9)));
  EXPECT_FALSE(HasBootReply("boot"));
  EXPECT_FALSE(HasBootReply("Boo"));
  EXPECT_EQ(EraseProgress(1, 248), 0);
  EXPECT_EQ(EraseProgress(3, 248), 1);
  EXPECT_EQ(EraseProgress(124, 248), 50);
  EXPECT_EQ(EraseProgress(248, 248), 100);
  EXPECT_EQ(EraseProgress(97, 97), 100);  // 100.0 / 97 * 97 is just below 100 in doubles
}

}  // namespace
}  // namespace ox::firmware::boot
