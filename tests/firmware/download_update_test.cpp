// The update from the maker's web server, against a real HTTP server on 127.0.0.1: the image
// at the base address + "/~dorvane/ordavex.hex", and what is refused before anything is erased.
#include <filesystem>

#include "tests/firmware/update_fixture.h"
#include "tests/support/server_process.h"

namespace ox::firmware::testing {
namespace {

class ServerUpdate : public UpdateFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(site_.path() / "~dorvane");
    std::string error;
    ASSERT_TRUE(server_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site_.path().string()}, 15000, &error))
        << error;
    base_ = "http://127.0.0.1:" + std::to_string(server_.port());
  }
  void Serve(const std::string& text) { net::testing::WriteAll(site_.path() / "~dorvane" / "ordavex.hex", text); }

  net::testing::ScratchDir site_;
  net::testing::ServerProcess server_;
  std::string base_;
};

TEST_F(ServerUpdate, TheServersImageEndsUpInFlash) {
  std::vector<std::uint8_t> want;
  Serve(ApplicationHex("Ver.3.10", &want));
  Load("");
  TextView view;
  ASSERT_TRUE(RunUpdate(ctx, link, {0, base_ + "/", "Preferences"}, view)) << view.text;
  EXPECT_EQ(view.text,
            "Capturing Device...Ok.\r\n"
            "Connecting to Internet... Ok.\r\n"
            "Downloading... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  clock.Advance(10);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, Flash().bytes.begin()));
  EXPECT_EQ(Unit().version, "Ver.3.10");
}

// An image with LF line ends, as a server on another system may keep it, reads like a file.
TEST_F(ServerUpdate, AnImageWithLfLineEndsReadsLikeAFile) {
  std::vector<std::uint8_t> want;
  std::string lf_only = ApplicationHex("Ver.3.11", &want);
  std::erase(lf_only, '\r');
  lf_only.pop_back();  // and no line end after the last record
  Serve(lf_only);
  Load("");
  TextView view;
  ASSERT_TRUE(RunUpdate(ctx, link, {0, base_, "Preferences"}, view)) << view.text;
  clock.Advance(10);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, Flash().bytes.begin()));
  EXPECT_EQ(Unit().version, "Ver.3.11");
}

// What the server does wrong is refused before the erase, says why, and the unit goes back to its
// application.
TEST_F(ServerUpdate, AFaultyServerIsRefusedWithItsReason) {
  const struct {
    const char* mode;
    const char* shown;
  } cases[] = {
      {"500", "Downloading... Faild.\r\nThe server answered 500."},
      {"cut", "Downloading... Faild.\r\nThe download broke off: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    net::testing::ServerProcess faulty;
    std::string error;
    ASSERT_TRUE(faulty.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site_.path().string(), c.mode}, 15000, &error))
        << error;
    Serve(ApplicationHex("Ver.3.13"));
    link.CloseUnitLink();
    Load("");
    const sim::Flash before = Flash();
    TextView view;
    EXPECT_FALSE(RunUpdate(ctx, link, {0, "http://127.0.0.1:" + std::to_string(faulty.port()), "Preferences"}, view));
    EXPECT_NE(view.text.find("Connecting to Internet... Ok.\r\n"), std::string::npos) << view.text;
    EXPECT_NE(view.text.find(c.shown), std::string::npos) << view.text;
    EXPECT_EQ(CountWrites({'E', 'A'}), 0);
    EXPECT_TRUE(Flash().bytes == before.bytes);
    clock.Advance(10);
    EXPECT_EQ(Unit().runs, sim::FlashRuns::Application);
  }
}

TEST_F(ServerUpdate, WhatIsNoImageIsRefusedBeforeTheErase) {
  const struct {
    const char* what;
    bool serve;
    std::string text;
    std::string base;  // empty: the test server
    const char* shown;
  } cases[] = {
      {"no file on the server (an error page)", false, "", "", "Downloading... Faild."},
      {"no base address: offline", true, ApplicationHex("Ver.3.12"), "-", "Connecting to Internet... Faild."},
      {"nobody answers", true, ApplicationHex("Ver.3.12"), "http://127.0.0.1:1", "Connecting to Internet... Faild."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(site_.path() / "~dorvane" / "ordavex.hex");
    if (c.serve) Serve(c.text);
    link.CloseUnitLink();
    Load("");
    const sim::Flash before = Flash();
    TextView view;
    const std::string base = c.base.empty() ? base_ : c.base == "-" ? std::string() : c.base;
    EXPECT_FALSE(RunUpdate(ctx, link, {0, base, "Preferences"}, view));
    EXPECT_NE(view.text.find(c.shown), std::string::npos) << view.text;
    EXPECT_EQ(CountWrites({'E', 'A'}), 0);
    EXPECT_TRUE(Flash().bytes == before.bytes);
  }
}

}  // namespace
}  // namespace ox::firmware::testing
