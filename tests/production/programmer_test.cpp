// Test #2 against the simulated "USB Programator" and its ATmega64: the log of each path as the
// production staff read it, and what the chip holds afterwards.
#include "production/core/programmer.h"

#include <gtest/gtest.h>

#include "sim/programmer.h"
#include "tests/production/production_fixture.h"

namespace ox::production::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kInit = {"Test #2: USB_Programer.", "Found 2 devices.", "Initialize USB Programator.",
                     "Initialize USB Programator - successful."};
const Lines kToErase = {"Try #0. Program mode: OK.", "Try #0. Device recognized.", "Try to write FUSES.",
                        "FUSES was rewrited.", "Erasing Controller."};

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A blank bridge first, so that the programmer is found by its description, not its place.
std::string Bus(const std::string& programmer_keys, const std::string& description = "USB Programator") {
  return "[device]\nkind = bridge\n[device]\nkind = programmer\ndescription = " + description + "\n" +
         programmer_keys;
}

class Programmer : public ProductionTest {
 protected:
  bool Run() {
    UsbProgrammer p(ctx_, log_, BootloaderHex());
    return p.TestProgrammer();
  }
  sim::AvrChip Chip() {
    sim::AvrChip chip;
    EXPECT_TRUE(sim::GetChip(bus_, 1, &chip));
    return chip;
  }
};

TEST_F(Programmer, WritesFusesAndBootloaderIntoTheBootSection) {
  Load(Bus(""));
  ASSERT_TRUE(Run());
  EXPECT_EQ(Messages(), Join({kInit, kToErase,
                              {"Erase -- successful.", "Upload Bootloader to the Controller.",
                               "Success (Program don't verify you controller)."}}));
  const sim::AvrChip chip = Chip();
  // Sent as low, high, extended, lock; the chip erase after them clears the lock byte again.
  EXPECT_EQ(chip.flash.fuses.low, 0xEF);
  EXPECT_EQ(chip.flash.fuses.high, 0xFF);
  EXPECT_EQ(chip.flash.fuses.extended, 0xFF);
  EXPECT_EQ(chip.flash.fuses.lock, 0xFF);
  EXPECT_EQ(chip.erases, 1);
  EXPECT_EQ(chip.page_writes, 8);  // word addresses 0x7C00 .. 0x7F80
  const auto boot = BootloaderBytes();
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), chip.flash.bytes.begin() + 0xF800));
  // The last page beyond the image goes out as zeros; below the boot section the chip is erased.
  EXPECT_TRUE(std::all_of(chip.flash.bytes.begin() + 0xFF0C, chip.flash.bytes.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(chip.flash.bytes.begin(), chip.flash.bytes.begin() + 0xF800, [](auto b) { return b == 0xFF; }));
  EXPECT_FALSE(chip.programming) << "the chip is released at the end";
}

// Every failing step: its own lines, the step's error line, and the chip released once the
// programmer was open.
TEST_F(Programmer, FailuresLogTheirStepAndReleaseTheChip) {
  const struct {
    const char* what;
    std::string scenario;
    Lines lines;
  } cases[] = {
      {"program mode on the third try", Bus("program_mode_failures = 2\n"),
       Join({kInit,
             {"Try #0. Error: Program mode.", "Try #1. Error: Program mode.", "Try #2. Program mode: OK.",
              "Try #0. Device recognized.", "Try to write FUSES.", "FUSES was rewrited.", "Erasing Controller.",
              "Erase -- successful.", "Upload Bootloader to the Controller.",
              "Success (Program don't verify you controller)."}})},
      {"never in program mode", Bus("program_mode_failures = 9\n"),
       Join({kInit,
             {"Try #0. Error: Program mode.", "Try #1. Error: Program mode.", "Try #2. Error: Program mode.",
              "Try #3. Error: Program mode.", "Try #4. Error: Program mode.",
              "Error: Set ProgramMode USB_Programer."}})},
      {"another chip", Bus("signature = 0x1E, 0x95, 0x02\n"),
       Join({kInit,
             {"Try #0. Program mode: OK.", "Try #0. Error: Device not recognized.",
              "Try #1. Error: Device not recognized.", "Try #2. Error: Device not recognized.",
              "Try #3. Error: Device not recognized.", "Try #4. Error: Device not recognized.",
              "Error: Set ProgramMode USB_Programer."}})},
      {"no fuse reply", Bus("programmer_mute = 0x46\n"),
       Join({kInit,
             {"Try #0. Program mode: OK.", "Try #0. Device recognized.", "Try to write FUSES.", "Error: FT_Read.",
              "Error: Write Fuses."}})},
      {"an erase reply other than e", Bus("erase_reply = 0x45\n"),
       Join({kInit, kToErase, {"Error: ClearController."}})},
      {"no erase reply", Bus("programmer_mute = 0x65\n"), Join({kInit, kToErase, {"Error: ClearController."}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    Load(c.scenario);
    const bool ok = Run();
    EXPECT_EQ(ok, c.lines.back() == "Success (Program don't verify you controller).");
    EXPECT_EQ(Messages(), c.lines);
    EXPECT_FALSE(Chip().programming) << "released before the programmer was closed";
  }
}

TEST_F(Programmer, OnlyTheExactDescriptionIsTheProgrammer) {
  const struct {
    const char* what;
    std::string scenario;
    Lines lines;
  } cases[] = {
      {"a description that merely contains it", Bus("", "USB Programator 2"),
       {"Test #2: USB_Programer.", "Found 2 devices.", "Error: Can't find USB Programator.",
        "Error: Init USB_Programer."}},
      {"nothing on the bus", "",
       {"Test #2: USB_Programer.", "Found 0 devices.", "Error: Not detect devices.", "Error: Init USB_Programer."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    Load(c.scenario);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Messages(), c.lines);
  }
}

// A carried image that cannot be read, or holds nothing, is not "written" as a page of zeros.
TEST_F(Programmer, BootloaderWithoutDataFailsBeforeAnyPage) {
  for (const std::string& text : {std::string(), std::string(":10F80000ZZ\r\n"), kEof + "\r\n"}) {
    lines_.clear();
    Load(Bus(""));
    UsbProgrammer p(ctx_, log_, text);
    EXPECT_FALSE(p.TestProgrammer());
    const Lines m = Messages();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m.back(), "Error: WriteBootloader.");
    EXPECT_EQ(Chip().page_writes, 0);
    EXPECT_FALSE(Chip().programming);
  }
}

TEST(BootloaderPages, CountsFromTheBootSection) {
  const struct {
    std::int32_t last;
    int pages;
  } cases[] = {{0xFF0B, 8}, {0xF8FF, 1}, {0xF900, 2}, {0xFFFF, 8}, {0xF7FF, 0}};
  for (const auto& c : cases) EXPECT_EQ(BootloaderPages(c.last), c.pages) << std::hex << c.last;
}

}  // namespace
}  // namespace ox::production::testing

namespace ox::production::testing {
namespace {

// The programmer's chip is the unit's controller: blank, the unit runs nothing; once Test #2 has
// written the bootloader and let go of the reset line, the unit answers as a bootloader.
TEST_F(Programmer, UnitBehindTheBlankBridgeRunsTheBootloaderAfterwards) {
  Load("[device]\nkind = unit\ndescription = FT232R USB UART\nflash = board\n"
       "[device]\nkind = programmer\nflash = board\n");
  sim::UnitSnapshot unit;
  ASSERT_TRUE(sim::GetUnit(bus_, 0, &unit));
  EXPECT_EQ(unit.runs, sim::FlashRuns::Nothing);
  ASSERT_TRUE(Run());
  ASSERT_TRUE(sim::GetUnit(bus_, 0, &unit));
  EXPECT_EQ(unit.runs, sim::FlashRuns::Bootloader);
}

}  // namespace
}  // namespace ox::production::testing
