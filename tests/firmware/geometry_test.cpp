#include "firmware/core/geometry.h"

#include <gtest/gtest.h>

namespace ox::firmware {
namespace {

TEST(FlashGeometry, UnitRepliesGiveTheApplicationAreaBelowTheBootloader) {
  const auto g = FlashGeometry::FromReplies(0xF7, 0xFF);
  EXPECT_EQ(g.pages, 248);
  EXPECT_EQ(g.page_size, 256);
  EXPECT_EQ(g.ApplicationBytes(), 63488u);
  EXPECT_TRUE(g.Valid());
  // A geometry that would reach into the bootloader, or an unknown one, is not usable.
  EXPECT_FALSE(FlashGeometry::FromReplies(0xFF, 0xFF).Valid());
  EXPECT_FALSE(FlashGeometry{}.Valid());
}

}  // namespace
}  // namespace ox::firmware
