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

TEST_F(ServerUpdate, WhatIsNoImageIsRefusedBeforeTheErase) {
  std::string lf_only = ApplicationHex("Ver.3.11");
  std::erase(lf_only, '\r');
  const struct {
    const char* what;
    bool serve;
    std::string text;
    std::string base;  // empty: the test server
    const char* shown;
  } cases[] = {
      {"no file on the server (an error page)", false, "", "", "Downloading... Faild."},
      {"LF line ends: one line, never ended", true, lf_only, "", "Downloading... Faild."},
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
