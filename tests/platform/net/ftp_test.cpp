// FTP uploads against a real pyftpdlib server on 127.0.0.1, and the failures a lab meets: a
// refused login, a missing folder, a port nobody listens on, a server that never answers.
#include "platform/net/ftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "tests/support/server_process.h"

namespace ox::net {
namespace {

using testing::AllByteValues;
using testing::ReadAll;
using testing::WriteAll;

// Characters that would break an address if the password ever went into one.
const char* const kPassword = "s3cr:t@pa/ss%20wd";

// A TCP port on 127.0.0.1; `listen` keeps a socket there that accepts and never says a word.
class LocalPort {
 public:
  explicit LocalPort(bool listen_silently) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listen_silently) {
      listen(fd_, 4);
    } else {
      close(fd_);  // nobody listens here now: connecting is refused
      fd_ = -1;
    }
  }
  ~LocalPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FtpUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchDir;
    std::filesystem::create_directories(scratch_->path() / "public_html" / "Calibr");
    server_ = new testing::ServerProcess;
    std::string error;
    const bool started = server_->Start(
        {OX_TEST_PYTHON, OX_TEST_SERVERS, "ftp", scratch_->path().string(), "lab", kPassword}, 15000, &error);
    ASSERT_TRUE(started) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete scratch_;
  }
  void SetUp() override {
    ASSERT_GT(server_->port(), 0);
    ctx_.clock = &clock_;
  }

  static FtpAccount Account() { return {"127.0.0.1:" + std::to_string(server_->port()), "lab", kPassword}; }
  static std::filesystem::path Root() { return scratch_->path(); }
  static TransferOptions Quick() {
    TransferOptions o;
    o.connect_timeout_ms = 2000;
    o.total_timeout_ms = 10000;
    return o;
  }

  static testing::ScratchDir* scratch_;
  static testing::ServerProcess* server_;
  RealClock clock_;
  Context ctx_;  // the real clock, no bridge; a stop flag only where a case sets one
};
testing::ScratchDir* FtpUpload::scratch_ = nullptr;
testing::ServerProcess* FtpUpload::server_ = nullptr;

TEST_F(FtpUpload, StoresIntoTheFolderByteForByte) {
  const std::string bytes = AllByteValues(40);
  const auto r =
      UploadBytes(ctx_, Account(), "/public_html/Calibr/", "A1B2C3_2015_12_01_09_05.pref", bytes, Quick());
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(ReadAll(Root() / "public_html" / "Calibr" / "A1B2C3_2015_12_01_09_05.pref"), bytes);

  // The register's way: a local file, a folder without its closing "/".
  testing::ScratchDir local;
  WriteAll(local.path() / "temp.dat", "\r\nZAZOR058 01.12.2015:09.05.07.123");
  const auto f =
      UploadFile(ctx_, Account(), (local.path() / "temp.dat").string(), "/public_html", "PrefData.txt", Quick());
  ASSERT_TRUE(f) << f.reason();
  EXPECT_EQ(ReadAll(Root() / "public_html" / "PrefData.txt"), "\r\nZAZOR058 01.12.2015:09.05.07.123");

  // The root folder, and no folder at all (the login folder, here the root too).
  for (const char* folder : {"/", ""}) {
    const auto t = UploadBytes(ctx_, Account(), folder, "Top.txt", folder, Quick());
    ASSERT_TRUE(t) << t.reason();
    EXPECT_EQ(ReadAll(Root() / "Top.txt"), folder);
  }
}

TEST_F(FtpUpload, ReplacesTheRemoteFileInsteadOfAppending) {
  WriteAll(Root() / "public_html" / "Replace.txt", std::string(5000, 'x'));
  const auto r = UploadBytes(ctx_, Account(), "/public_html/", "Replace.txt", "short", Quick());
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(ReadAll(Root() / "public_html" / "Replace.txt"), "short");
  // An empty file replaces too.
  ASSERT_TRUE(UploadBytes(ctx_, Account(), "/public_html/", "Replace.txt", "", Quick()));
  EXPECT_EQ(ReadAll(Root() / "public_html" / "Replace.txt"), "");
}

// The context's stop flag ends an upload as a failure; a flag not set changes nothing.
TEST_F(FtpUpload, EndsAtTheContextsStopFlag) {
  std::atomic<bool> stop{false};
  ctx_.stop = &stop;
  ASSERT_TRUE(UploadBytes(ctx_, Account(), "/public_html/", "Stopped.txt", "data", Quick()));
  stop = true;
  EXPECT_FALSE(UploadBytes(ctx_, Account(), "/public_html/", "Stopped2.txt", "data", Quick()));
  EXPECT_FALSE(std::filesystem::exists(Root() / "public_html" / "Stopped2.txt"));
}

// A rename refused (a folder holds the name) fails the upload, and the temporary file goes from
// the folder it was stored in, whatever the login folder.
TEST_F(FtpUpload, ARefusedRenameLeavesNoTemporaryFileBehind) {
  std::filesystem::create_directories(Root() / "public_html" / "Calibr" / "Blocked.pref");
  for (const char* folder : {"/public_html/Calibr/", "public_html/Calibr"}) {
    const auto r = UploadBytes(ctx_, Account(), folder, "Blocked.pref", "data", Quick());
    EXPECT_FALSE(r) << folder;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root()))
      EXPECT_NE(e.path().filename().string().rfind(".upload-", 0), 0u) << folder << ": " << e.path();
  }
  std::filesystem::remove(Root() / "public_html" / "Calibr" / "Blocked.pref");
}

// Every failure names its step, keeps the password out, and leaves the server's files alone.
TEST_F(FtpUpload, FailuresNameTheStepAndNeverThePassword) {
  LocalPort refused(false);
  LocalPort silent(true);
  struct Case {
    const char* what;
    FtpAccount account;
    const char* folder;
    const char* name;
    const char* step;  // expected in the reason
  };
  const FtpAccount good = Account();
  const std::string refused_host = "127.0.0.1:" + std::to_string(refused.port());
  const std::string silent_host = "127.0.0.1:" + std::to_string(silent.port());
  const char* missing_step = "changing to the folder \"/public_html/NoSuchFolder/\"";
  const Case cases[] = {
      {"wrong password", {good.host, "lab", kPassword + std::string("x")}, "/public_html", "Fail.txt",
       "logging in"},
      {"unknown user", {good.host, "nobody", kPassword}, "/public_html", "Fail.txt", "logging in"},
      {"missing folder", good, "/public_html/NoSuchFolder/", "Fail.txt", missing_step},
      {"port nobody listens on", {refused_host, "lab", kPassword}, "/", "Fail.txt", "connecting to"},
      {"server that never greets", {silent_host, "lab", kPassword}, "/", "Fail.txt", "connecting to"},
      {"name of a folder", good, "/public_html", "Calibr", "storing \"Calibr\""},
      {"host with a path", {"127.0.0.1/x", "lab", kPassword}, "/", "Fail.txt", "host setting"},
      {"host with a user", {"lab@127.0.0.1", "lab", kPassword}, "/", "Fail.txt", "host setting"},
      {"port out of range", {"127.0.0.1:70000", "lab", kPassword}, "/", "Fail.txt", "port"},
      {"empty port", {"127.0.0.1:", "lab", kPassword}, "/", "Fail.txt", "port"},
      {"empty host", {"", "lab", kPassword}, "/", "Fail.txt", "host setting"},
      {"open bracket", {"[::1", "lab", kPassword}, "/", "Fail.txt", "host setting"},
  };
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferOptions o = Quick();
    o.total_timeout_ms = 1500;  // the silent server
    const auto start = std::chrono::steady_clock::now();
    const auto r = UploadBytes(ctx_, c.account, c.folder, c.name, "data", o);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r);
    EXPECT_NE(r.reason().find(c.step), std::string::npos) << r.reason();
    // A bound, not a speed goal: no failure may wait far beyond its time-outs.
    EXPECT_LT(took, std::chrono::seconds(15));
    reasons.push_back(r.reason());
  }
  // Bad names are refused before anything is sent.
  reasons.push_back(UploadBytes(ctx_, good, "/public_html", "../Fail.txt", "data", Quick()).reason());
  reasons.push_back(UploadBytes(ctx_, good, "/public_html", "Fail\r\nDELE PrefData.txt", "data", Quick()).reason());
  reasons.push_back(UploadFile(ctx_, good, "/nonexistent/local.file", "/public_html", "Fail.txt", Quick()).reason());
  for (const std::string& reason : reasons) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find(kPassword), std::string::npos) << reason;
    EXPECT_EQ(reason.find("s3cr"), std::string::npos) << reason;
  }
  EXPECT_FALSE(std::filesystem::exists(Root() / "public_html" / "NoSuchFolder"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "public_html" / "Fail.txt"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "Fail.txt"));
}

}  // namespace
}  // namespace ox::net
