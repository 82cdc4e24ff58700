// The private temporary folder that server files pass through: only its owner gets in, a name
// cannot lead out of it, and it goes away with what it holds.
#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace ox {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, OwnerOnlyAndGoneWithEverythingInIt) {
  const fs::path parent = fs::path(::testing::TempDir()) / "ox_private_dir_parent";
  fs::remove_all(parent);
  fs::create_directories(parent);
  const mode_t old_mask = ::umask(0);  // a lax umask must not open the folder up
  std::string path;
  {
    const PrivateDir dir(parent.string());
    ::umask(old_mask);
    ASSERT_TRUE(dir.ok()) << dir.error();
    path = dir.path();
    EXPECT_EQ(fs::path(path).parent_path(), parent);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(dir.FilePath("A1B2C3_2015_12_01_09_05.pref")) << "x";
    fs::create_directory(path + "/inner");
    std::ofstream(path + "/inner/f") << "y";
    // A link inside is removed, never followed.
    std::ofstream(parent / "outside.txt") << "keep";
    fs::create_symlink(parent / "outside.txt", path + "/link");
    const PrivateDir second(parent.string());
    EXPECT_NE(second.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(parent / "outside.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
  fs::remove_all(parent);
}

TEST(PrivateDir, NamesStayInside) {
  const PrivateDir dir;
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir.FilePath("x.pref"), dir.path() + "/x.pref");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x.pref", "a/b.pref", "/etc/passwd", std::string("x\0y", 3)})
    EXPECT_EQ(dir.FilePath(bad), "") << bad;
}

TEST(PrivateDir, AParentThatCannotTakeItSaysWhy) {
  const PrivateDir dir("/nonexistent-ox-parent");
  EXPECT_FALSE(dir.ok());
  EXPECT_EQ(dir.FilePath("x.pref"), "");
  EXPECT_NE(dir.error().find("/nonexistent-ox-parent"), std::string::npos) << dir.error();
}

}  // namespace
}  // namespace ox
