/*
 * Drives the programmer bridge through Test #2: TestProgrammer opens and sets it up, puts the chip
 * into program mode and checks its signature, writes the fuses, erases the chip, loads the carried
 * bootloader image and writes it page by page. All calls share ProgHandle and open_, set by
 * InitProgrammer and cleared by CloseProgrammer. The first failing step ends the test through
 * Fail, which logs, releases the chip when asked and closes the bridge. Commands are sent after
 * purging both directions, so a reply read next belongs to that command.
 */
#include "production/core/programmer.h"

#include <cstring>
#include <functional>
#include <vector>

namespace ox::production {

using namespace ox::d2xx;

// Pages are counted in 256-byte units from the image's last address, less a fixed offset, and
// never below zero; e.g. last_address 0xF900 gives 0xF9 - 0xF7 = 2, and any address under the
// offset gives 0.
int BootloaderPages(std::int32_t last_address) {
  const int pages = int(last_address / 256) - 0xF7;
  return pages > 0 ? pages : 0;
}

UsbProgrammer::UsbProgrammer(const Context& ctx, const ProductionLog& log, std::string bootloader_text)
    : ctx_(ctx), log_(log), bootloader_text_(std::move(bootloader_text)) {}

// Succeeds only when the driver reports FT_OK and every byte went out; *written is zeroed first so
// a failing call still leaves a defined count.
bool UsbProgrammer::Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) {
  *written = 0;
  return ctx_.bridge.Write(ProgHandle, data, n, written) == FT_OK && *written == n;
}

void UsbProgrammer::PurgeWrite(const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t written;
  ctx_.bridge.Purge(ProgHandle, FT_PURGE_RX | FT_PURGE_TX);
  Write(data, n, &written);
}

// A failed call returns 0 bytes; failed, when given, tells it apart from a successful call that
// returned fewer bytes than asked.
std::uint32_t UsbProgrammer::Read(std::uint8_t* data, std::uint32_t n, bool* failed) {
  std::uint32_t got = 0;
  const FT_STATUS s = ctx_.bridge.Read(ProgHandle, data, n, &got);
  if (failed) *failed = s != FT_OK;
  return s == FT_OK ? got : 0;
}

void UsbProgrammer::SendProgrammerByte(std::uint8_t b) {
  ctx_.bridge.Purge(ProgHandle, FT_PURGE_RX | FT_PURGE_TX);
  std::uint32_t written;
  if (!Write(&b, 1, &written)) log_.Line("Error: FT_Write USB Programator.");
}

// Counts the bridges, then takes the first whose listed description equals kProgrammerDescription;
// a failed count is logged as zero devices before its error line.
bool UsbProgrammer::InitProgrammer() {
  const Bridge& b = ctx_.bridge;
  std::uint32_t count = 0;
  const FT_STATUS listed = b.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (listed != FT_OK) count = 0;
  log_.Line("Found " + std::to_string(count) + " devices.");
  if (listed != FT_OK) {
    log_.Line("Error: GetFTDevice.");
    return false;
  }
  if (count == 0) {
    log_.Line("Error: Not detect devices.");
    return false;
  }
  int index = -1;
  for (std::uint32_t i = 0; i < count && index < 0; ++i) {
    char text[kListTextSize] = {};
    if (b.ListDevices(ListIndexArg(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION) == FT_OK &&
        std::strcmp(text, kProgrammerDescription) == 0) {
      index = int(i);
    }
  }
  if (index < 0) {
    log_.Line("Error: Can't find USB Programator.");
    return false;
  }
  log_.Line("Initialize USB Programator.");
  FT_HANDLE h = nullptr;
  if (b.Open(index, &h) != FT_OK) {
    log_.Line("Error: FT_Open USB Programator.");
    return false;
  }
  // Set as soon as Open succeeds, so a later setup failure still leaves a handle that
  // CloseProgrammer closes.
  ProgHandle = h;
  open_ = true;
  // In this order, stopping at the first that fails.
  const struct {
    std::function<FT_STATUS()> call;
    const char* line;
  } steps[] = {
      {[&] { return b.SetLatencyTimer(h, 4); }, "Error: FT_SetLatencyTimer USB Programator."},
      {[&] { return b.SetUSBParameters(h, 10000, 10000); }, "Error: FT_SetUSBParameters USB Programator."},
      {[&] { return b.SetDivisor(h, kProgrammerDivisor); }, "Error: FT_SetDivisor USB Programator."},
      {[&] { return b.SetTimeouts(h, kProgrammerTimeoutMs, kProgrammerTimeoutMs); },
       "Error: FT_SetTimeouts USB Programator."},
      {[&] { return b.SetFlowControl(h, FT_FLOW_NONE, 0, 0); }, "Error: FT_SetFlowControl USB Programator."},
      {[&] { return b.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE); },
       "Error: FT_SetDataCharacteristics USB Programator."},
  };
  for (const auto& step : steps) {
    if (step.call() != FT_OK) {
      log_.Line(step.line);
      return false;
    }
  }
  log_.Line("Initialize USB Programator - successful.");
  return true;
}

// Up to kProgrammerTries attempts each: the chip is released, 'p' sent, and program mode counts as
// entered when at least three bytes return with 'S' third; only then is 's' sent until exactly
// three bytes equal kChipSignature. Tries are logged from #0.
bool UsbProgrammer::SetProgramMode() {
  if (ProgHandle == nullptr) InitProgrammer();
  bool entered = false;
  for (int i = 0; i < kProgrammerTries && !entered; ++i) {
    ReleaseChip();
    ctx_.SleepMs(10);
    SendProgrammerByte('p');
    std::uint8_t reply[4] = {};
    const std::uint32_t got = Read(reply, 4);
    ctx_.SleepMs(10);
    entered = got >= 3 && reply[2] == 'S';
    log_.Line("Try #" + std::to_string(i) + (entered ? ". Program mode: OK." : ". Error: Program mode."));
  }
  if (!entered) return false;
  bool recognized = false;
  for (int i = 0; i < kProgrammerTries && !recognized; ++i) {
    SendProgrammerByte('s');
    std::uint8_t reply[3] = {};
    const std::uint32_t got = Read(reply, 3);
    recognized = got == 3 && std::memcmp(reply, kChipSignature.data(), 3) == 0;
    log_.Line("Try #" + std::to_string(i) + (recognized ? ". Device recognized." : ". Error: Device not recognized."));
  }
  return recognized;
}

// The 'F' command carries the four fuse bytes; one reply byte of any value counts as success, with
// 10 ms pauses around the read.
bool UsbProgrammer::WriteFuses() {
  log_.Line("Try to write FUSES.");
  const std::uint8_t command[5] = {'F', kFuseBytes[0], kFuseBytes[1], kFuseBytes[2], kFuseBytes[3]};
  std::uint32_t written;
  if (!Write(command, 5, &written)) {
    log_.Line("Error: FT_Write.");
    return false;
  }
  ctx_.SleepMs(10);
  std::uint8_t reply = 0;
  bool failed = false;
  if (Read(&reply, 1, &failed) != 1 || failed) {
    log_.Line("Error: FT_Read.");
    return false;
  }
  ctx_.SleepMs(10);
  log_.Line("FUSES was rewrited.");
  return true;
}

// A failed read gets its own error line; a short or different reply (anything but 'e' echoed)
// fails silently, leaving TestProgrammer's line to report it.
bool UsbProgrammer::ClearController() {
  log_.Line("Erasing Controller.");
  SendProgrammerByte('e');
  std::uint8_t reply = 0;
  bool failed = false;
  const std::uint32_t got = Read(&reply, 1, &failed);
  if (failed) {
    log_.Line("Error: FT_Read.");
    return false;
  }
  if (got != 1 || reply != 'e') return false;
  log_.Line("Erase -- successful.");
  return true;
}

// Between 'L' and 'l', each page goes as 'w', 0x80 and 256 image bytes from kBootloaderStart
// onward, then 'W' with a word address that starts at kBootWordAddress and advances 128 per page,
// high byte first; e.g. page 2 goes to kBootWordAddress + 256.
bool UsbProgrammer::WriteBootloader() {
  log_.Line("Upload Bootloader to the Controller.");
  const std::uint8_t begin[2] = {'L', 0x02};
  PurgeWrite(begin, 2);
  const int pages = BootloaderPages(image_->last_address);
  std::vector<std::uint8_t> fill(2 + 256);
  for (int i = 0; i < pages; ++i) {
    fill[0] = 'w';
    fill[1] = 0x80;
    std::memcpy(fill.data() + 2, image_->bytes.data() + firmware::kBootloaderStart + 256 * i, 256);
    PurgeWrite(fill.data(), std::uint32_t(fill.size()));
    std::uint8_t reply;
    Read(&reply, 1);
    const std::uint16_t word = std::uint16_t(kBootWordAddress + 128 * i);
    const std::uint8_t write[3] = {'W', std::uint8_t(word >> 8), std::uint8_t(word & 0xFF)};
    PurgeWrite(write, 3);
    Read(&reply, 1);
  }
  const std::uint8_t end[2] = {'l', 0x02};
  PurgeWrite(end, 2);
  log_.Line("Success (Program don't verify you controller).");
  return true;
}

// Closing only while open_ is set makes a second call, or a call after a failed Open, do nothing.
void UsbProgrammer::CloseProgrammer() {
  if (open_) ctx_.bridge.Close(ProgHandle);
  open_ = false;
}

bool UsbProgrammer::Fail(const char* line, bool release) {
  log_.Line(line);
  if (release) ReleaseChip();
  CloseProgrammer();
  return false;
}

// Only the first failure is reported; chip release is skipped when initialisation fails, since
// program mode was never requested.
bool UsbProgrammer::TestProgrammer() {
  log_.Line("Test #2: USB_Programer.");
  if (!InitProgrammer()) return Fail("Error: Init USB_Programer.", false);
  if (!SetProgramMode()) return Fail("Error: Set ProgramMode USB_Programer.", true);
  if (!WriteFuses()) return Fail("Error: Write Fuses.", true);
  if (!ClearController()) return Fail("Error: ClearController.", true);
  // The carried image, read afresh; one without data would write a page of zeros and call it done.
  if (const Result<> read = firmware::LoadBootloaderImage(bootloader_text_, *image_); !read) {
    log_.Line("Error: The bootloader image cannot be read: " + read.reason());
    return Fail("Error: WriteBootloader.", true);
  }
  // An image whose last address yields no pages, or still equals kBootloaderStart, is refused
  // before anything is written.
  if (BootloaderPages(image_->last_address) == 0 || image_->last_address == firmware::kBootloaderStart) {
    log_.Line("Error: The bootloader image holds no data.");
    return Fail("Error: WriteBootloader.", true);
  }
  if (!WriteBootloader()) return Fail("Error: WriteBootloader.", true);
  ReleaseChip();
  CloseProgrammer();
  return true;
}

}  // namespace ox::production
