// The bootloader client: captures the unit in its bootloader on the boot link and learns the
// flash geometry, reads and checks the update image, then erases, programs page by page and
// restarts the unit. It speaks over a byte channel (protocol/bytechannel.h; the program's is the
// unit port opened by GetFTDevice): every command is one write, replies are read with the boot
// link's 300 ms time-out. No Qt; the window runs it off its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/core/geometry.h"
#include "firmware/core/hex.h"
#include "platform/context.h"
#include "platform/result.h"
#include "protocol/bytechannel.h"

namespace ox::firmware {

class BootClient {
 public:
  // Whole per cent, 0..100 (programming may report a little above 100 for its last page).
  using Progress = std::function<void(int percent)>;

  // Retries with the initialisation bytes after the first probe.
  static constexpr int kCaptureRetries = 3;
  // A page whose fill sum comes back wrong is sent again this many times.
  static constexpr int kFillRetries = 2;

  // Where a write that failed goes: the run goes on, and the window shows the reason.
  using Report = std::function<void(const Result<>& failed)>;

  // `context` gives the clock it yields on; `channel` is open on the boot link; `init` are the
  // restart request's raw bytes (the I field of the unit's description).
  BootClient(const Context& context, protocol::ByteChannel& channel, std::vector<std::uint8_t> init,
             Report report = {})
      : ctx_(context), channel_(channel), init_(std::move(init)), report_(std::move(report)) {}

  // Filler bytes that complete a page fill a cut left pending (a fill announced with the largest
  // word count, 0xFF, takes 2 + 510 bytes); 0xFF is no command and no page the bootloader writes.
  static constexpr std::size_t kResyncBytes = 512;
  static constexpr std::uint8_t kFiller = 0xFF;

  // Makes sure the unit's bootloader answers (a probe, then up to three retries that send the
  // initialisation bytes first; when none answers, filler bytes complete a fill a cut left
  // pending and one more probe follows) and reads P and S. False, with the reason in `error`,
  // when it never answers "Boot", or does not tell a usable geometry.
  bool CaptureBootloader(std::string* error = nullptr);
  const FlashGeometry& geometry() const { return geometry_; }

  // Parses the HEX text for the captured geometry (firmware/core/hex.h: every line a record or
  // empty, checksums, types 00..05, data present, all of it below P x S, no byte given twice)
  // into the update image. False with the reason, the image unchanged, on a bad text: nothing
  // on the unit has been touched yet.
  bool PrepareImage(std::string_view text, HexSource source, std::string* error);
  const UpdateImage& image() const { return image_; }

  // "EA" and one reply byte per page. False when a reply does not come: the erase cannot be
  // trusted (the bootloader stays, so the update can be run again).
  bool EraseFlash(const Progress& progress, std::string* error = nullptr);
  // Fills and writes pages 0 through the page of the image's last address. A fill whose sum reply
  // differs from the sum sent is sent again up to twice; a page that still fails, or whose
  // write is not echoed, ends the programming with false.
  bool ProgramFlash(const Progress& progress, std::string* error = nullptr);
  // "R": the unit answers "end" and starts its application; nothing is read.
  void RebootUnit();

 private:
  // Writes; a failure goes to the report once until a write succeeds again, so one unplug is one
  // box. False when the write failed.
  bool Write(std::string_view bytes);
  void Yield() const { ctx_.SleepMs(0); }

  const Context& ctx_;
  protocol::ByteChannel& channel_;
  std::vector<std::uint8_t> init_;
  Report report_;
  bool write_failed_ = false;
  FlashGeometry geometry_;
  UpdateImage image_;
};

}  // namespace ox::firmware
