// The maker's servers on 127.0.0.1 for the production tests: a web server and an FTP server on
// one folder, so that the FTP folder "/public_html" is what the web server publishes as
// "/~dorvane" (the register "PrefData.txt" and the firmware image "ordavex.hex").
#pragma once

#include <filesystem>
#include <string>

#include "production/core/baseconfig.h"
#include "tests/support/server_process.h"

namespace ox::production::testing {

namespace fs = std::filesystem;

inline const char* const kUser = "factory";
inline const char* const kPassword = "pr0d:s3cr@t/%41";
inline const std::string kOldRegister =
    "\r\nZAZOR055 01.12.2015:09.05.07.123\r\nZAZOR056 02.12.2015:10.11.12.013";

class Servers {
 public:
  Servers() {
    fs::create_directories(root_.path() / "public_html");
    fs::create_directory_symlink("public_html", root_.path() / "~dorvane");
    std::string error;
    http_ok_ = http_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", root_.path().string()}, 20000, &error);
    ftp_ok_ = http_ok_ &&
              ftp_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "ftp", root_.path().string(), kUser, kPassword}, 20000, &error);
    error_ = error;
  }
  bool ok() const { return http_ok_ && ftp_ok_; }
  const std::string& error() const { return error_; }
  fs::path Published(const std::string& name) const { return root_.path() / "public_html" / name; }
  fs::path Register() const { return Published("PrefData.txt"); }
  std::string WebBase() const { return "http://127.0.0.1:" + std::to_string(http_.port()) + "/"; }
  std::string FtpHost() const { return "127.0.0.1:" + std::to_string(ftp_.port()); }
  RegisterServer Server(const std::string& password = kPassword) const {
    return {"http://127.0.0.1:" + std::to_string(http_.port()) + "/",
            {"127.0.0.1:" + std::to_string(ftp_.port()), kUser, password}};
  }

 private:
  net::testing::ScratchDir root_;
  net::testing::ServerProcess http_, ftp_;
  bool http_ok_ = false, ftp_ok_ = false;
  std::string error_;
};

}  // namespace ox::production::testing
