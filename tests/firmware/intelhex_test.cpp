// Our HEX readers against an independent one: srec_cat writes images with gaps, python3-intelhex
// reads them, and both readings must agree byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware/core/hex.h"

namespace ox::firmware {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; returns its exit status and what it printed.
int RunShell(const std::string& cmd, std::string* out) {
  // Appending "2>&1" folds the tool's error output into the pipe, so a failing command's message
  // lands in `out` and reaches the assertion text; a popen failure gives -1, which every caller
  // treats as failure.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) *out += buf;
  // pclose returns the wait status rather than the plain exit code, but callers only compare it
  // with 0, and the two agree on a clean exit.
  return pclose(p);
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

class IntelHexPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string srec = OX_SREC_CAT, python = OX_INTELHEX_PYTHON;
    std::string out;
    // Missing peer tools skip the case instead of failing it; both paths come from build macros
    // and may be empty.
    if (srec.empty() || access(srec.c_str(), X_OK) != 0) GTEST_SKIP() << "srec_cat not found";
    if (python.empty() || RunShell("'" + python + "' -c 'import intelhex'", &out) != 0)
      GTEST_SKIP() << "no Python with intelhex";
    // mkdtemp replaces the XXXXXX in place, so after the call tmpl names the created directory.
    char tmpl[] = "/tmp/ox-intelhex-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped before mkdtemp, so a skipped case removes nothing.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes a HEX file with srec_cat and returns its text.
  std::string MakeHex(const std::string& args, const char* termination, const fs::path& file) {
    std::string out;
    const std::string cmd = "'" + std::string(OX_SREC_CAT) + "' " + args + " -o " + Quote(file) +
                            " -intel -line-termination=" + termination;
    // EXPECT rather than ASSERT lets the text still be returned; an empty file then stops the case
    // at the caller's ASSERT_FALSE(text.empty()).
    EXPECT_EQ(RunShell(cmd, &out), 0) << cmd << "\n" << out;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Compares `bytes` (from address 0) with intelhex's reading of `hex`.
  void ExpectSameAsIntelHex(const fs::path& hex, const std::uint8_t* bytes, std::size_t n, int pad,
                            std::int32_t last) {
    const fs::path bin = dir_ / "image.bin";
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the script reads it.
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
    std::string out;
    // OX_INTELHEX_SCRIPT is a literal joined to the preceding literal at compile time; the script
    // gets the HEX path, our bytes, the gap pad value and the last address, and its exit status is
    // the verdict.
    const std::string cmd = "'" + std::string(OX_INTELHEX_PYTHON) + "' '" OX_INTELHEX_SCRIPT "' " +
                            Quote(hex) + " " + Quote(bin) + " " + std::to_string(pad) + " " +
                            std::to_string(last);
    EXPECT_EQ(RunShell(cmd, &out), 0) << out;
  }

  fs::path dir_;
};

TEST_F(IntelHexPeer, UpdateImagesWithGapsReadAsIntelHexReadsThem) {
  // One geometry serves both cases; the second case writes up to 0xF7FF (srec_cat ranges end
  // exclusive), and the read must still succeed.
  const auto unit = FlashGeometry::FromReplies(0xF7, 0xFF);
  struct Case {
    const char* name;
    std::string args;
    const char* termination;
    HexSource source;
  };
  const Case cases[] = {
      {"download, CR LF, gaps inside and between pages",
       "-generate 0x0000 0x0123 -repeat-data 0x0C 0x94 0x5D 0x00 "
       "-generate 0x0200 0x0241 -repeat-string Ordavex "
       "-generate 0x1000 0x1001 -constant 0x00 "
       "-generate 0x58F0 0x5905 -repeat-data 0x12 0x34 0x56",
       "crlf", HexSource::Download},
      {"file, LF, short records up to the end of the area",
       "-generate 0x0010 0x0011 -constant 0xA5 -generate 0x7FFE 0x8003 -repeat-data 1 2 3 "
       "-generate 0xF700 0xF800 -repeat-data 0xDE 0xAD 0xBE 0xEF -output_block_size 16",
       "nl", HexSource::File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases reuse image.hex; MakeHex overwrites it each time.
    const fs::path hex = dir_ / "image.hex";
    const std::string text = MakeHex(c.args, c.termination, hex);
    ASSERT_FALSE(text.empty());
    UpdateImage image;
    const auto read = PrepareImage(text, c.source, unit, image);
    ASSERT_TRUE(read) << read.reason();
    // Pad 0xFF: bytes the update reader leaves unwritten must read as 0xFF, as intelhex pads gaps.
    ExpectSameAsIntelHex(hex, image.bytes.data(), image.bytes.size(), 0xFF, image.last_address);
  }
}

TEST_F(IntelHexPeer, BootloaderImageReadsAsIntelHexWithZeroFill) {
  const fs::path hex = dir_ / "boot.hex";
  const std::string text =
      MakeHex("-generate 0xF800 0xFC00 -repeat-data 0x0F 0xEF -generate 0xFE00 0xFF0C "
              "-repeat-string boot",
              "crlf", hex);
  BootloaderImage image;
  const auto read = LoadBootloaderImage(text, image);
  ASSERT_TRUE(read) << read.reason();
  // The second range ends at 0xFF0C exclusive, so the last byte written is 0xFF0B.
  EXPECT_EQ(image.last_address, 0xFF0B);
  // Pad 0x00: the bootloader reader is checked against zero-filled gaps, unlike the update image
  // above.
  ExpectSameAsIntelHex(hex, image.bytes.data(), image.bytes.size(), 0x00, image.last_address);
}

}  // namespace
}  // namespace ox::firmware
