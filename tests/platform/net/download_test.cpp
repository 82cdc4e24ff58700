// Whole-file downloads against a real HTTP server on 127.0.0.1: every byte or a failure, and a
// local file that appears only complete.
#include "platform/net/download.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/server_process.h"

namespace ox::net {
namespace {

using testing::AllByteValues;
using testing::ReadAll;
using testing::WriteAll;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.clock = &clock_;
    std::filesystem::create_directories(site_.path() / "~dorvane" / "Calibr");
    WriteAll(site_.path() / "~dorvane" / "Calibr" / "blob.pref", blob_);
    std::string error;
    const bool started =
        server_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site_.path().string()}, 15000, &error);
    ASSERT_TRUE(started) << error;
    base_ = "http://127.0.0.1:" + std::to_string(server_.port()) + "/~dorvane/Calibr/";
  }

  testing::ScratchDir site_;
  testing::ScratchDir local_;
  testing::ServerProcess server_;
  RealClock clock_;
  Context ctx_;  // the real clock, no bridge; a stop flag only where a case sets one
  std::string base_;
  const std::string blob_ = AllByteValues(12);
};

TEST_F(Download, WholeFileByteForByteUpToTheLimit) {
  const auto r = DownloadWhole(ctx_, base_ + "blob.pref", blob_.size());
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(*r, blob_);
  EXPECT_TRUE(DownloadWhole(ctx_, base_ + "blob.pref", 0));  // no limit

  const auto path = local_.path() / "blob.pref";
  WriteAll(path, "older copy");
  const Result<> got = DownloadToFile(ctx_, base_ + "blob.pref", path.string(), 1 << 20);
  ASSERT_TRUE(got) << got.reason();
  EXPECT_EQ(ReadAll(path), blob_);
  // Nothing else is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(local_.path())) entries += e.path() != path;
  EXPECT_EQ(entries, 0);
}

// A name as long as the file system allows (255 bytes) downloads too: the temporary name is not
// the target's name with a suffix.
TEST_F(Download, NamesUpToTheFileSystemsLimitArrive) {
  for (std::size_t length : {251u, 255u}) {
    const std::string name = std::string(length - 5, 'n') + ".pref";
    WriteAll(site_.path() / "~dorvane" / "Calibr" / name, blob_);
    const auto path = local_.path() / name;
    const Result<> got = DownloadToFile(ctx_, base_ + name, path.string(), 1 << 20);
    EXPECT_TRUE(got) << length << ": " << got.reason();
    EXPECT_EQ(ReadAll(path), blob_);
  }
}

// A file one byte over the limit, a missing file and a server that is gone all fail, and the
// local file keeps what it held.
TEST_F(Download, FailuresLeaveTheLocalFileAlone) {
  const auto over = DownloadWhole(ctx_, base_ + "blob.pref", blob_.size() - 1);
  EXPECT_FALSE(over);
  EXPECT_EQ(over.code(), kNetTooLarge);
  EXPECT_NE(over.reason().find("larger than"), std::string::npos) << over.reason();

  const auto missing = DownloadWhole(ctx_, base_ + "none.pref", 1000);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.code(), kNetRefused);
  EXPECT_NE(missing.reason().find("404"), std::string::npos) << missing.reason();

  const auto path = local_.path() / "kept.pref";
  WriteAll(path, "kept");
  const Result<> over_file = DownloadToFile(ctx_, base_ + "blob.pref", path.string(), blob_.size() - 1);
  EXPECT_FALSE(over_file);
  EXPECT_FALSE(over_file.reason().empty());
  EXPECT_FALSE(DownloadToFile(ctx_, base_ + "none.pref", (local_.path() / "new.pref").string(), 1000));
  EXPECT_FALSE(std::filesystem::exists(local_.path() / "new.pref"));

  server_.Stop();
  TransferOptions quick;
  quick.connect_timeout_ms = 2000;
  quick.total_timeout_ms = 5000;
  const auto gone = DownloadWhole(ctx_, base_ + "blob.pref", 0, quick);
  EXPECT_FALSE(gone);
  EXPECT_EQ(gone.code(), kNetNoAnswer);
  EXPECT_EQ(ReadAll(path), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local_.path()), {}), 1);
}

// The context's stop flag ends a transfer as a failure; a flag not set changes nothing.
TEST_F(Download, EndsAtTheContextsStopFlag) {
  std::atomic<bool> stop{false};
  ctx_.stop = &stop;
  ASSERT_TRUE(DownloadWhole(ctx_, base_ + "blob.pref", 0));
  stop = true;
  EXPECT_FALSE(DownloadWhole(ctx_, base_ + "blob.pref", 0));
}

}  // namespace
}  // namespace ox::net
