/*
 * Runs a flash update over the boot link in a fixed order. CaptureBootloader comes first: it
 * resets and then sets the geometry that PrepareImage, EraseFlash and ProgramFlash all use.
 * PrepareImage then fills the image from which ProgramFlash plans its page steps, and RebootUnit
 * ends the run. Every write goes through Write, which keeps write_failed_ and reports a failure
 * once until a write succeeds again. Between exchanges the client yields through the context's
 * clock. Each step returns false, with a sentence in `error`, when a reply is missing or wrong.
 */
#include "firmware/core/bootclient.h"

#include <cstdio>

#include "firmware/core/bootcmd.h"

namespace ox::firmware {

namespace {

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string Hex2(unsigned v) {
  char buf[8];
  // Only the low byte is shown, so the text always has two hex digits: 0x1AB prints as "0xAB".
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

}  // namespace

bool BootClient::Write(std::string_view bytes) {
  const Result<> written = channel_.Write(bytes);
  // A success clears write_failed_, so the next failure is reported again. A run of failures
  // reports only the first.
  if (written) {
    write_failed_ = false;
    return true;
  }
  if (!write_failed_ && report_) report_(written);
  write_failed_ = true;
  return false;
}

bool BootClient::CaptureBootloader(std::string* error) {
  const auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  // The geometry is cleared first, so a failed capture leaves no earlier geometry behind.
  geometry_ = {};
  // First probe: a unit already in its bootloader answers at once and gets no restart request.
  channel_.Purge();
  Write(boot::kProbe);
  Yield();
  bool confirmed = boot::HasBootReply(channel_.Read(boot::kProbeReadBytes));
  Yield();
  const std::string_view init = AsText(init_);
  // Each retry sends the restart bytes and then a probe. The loop stops at the first "Boot" reply,
  // after at most kCaptureRetries tries.
  for (int retry = 0; retry < kCaptureRetries && !confirmed; ++retry) {
    channel_.Purge();
    Write(init);
    Write(boot::kProbe);
    confirmed = boot::HasBootReply(channel_.Read(boot::kProbeReadBytes));
    Yield();
  }
  // When writes are failing this step is skipped, since the filler could not reach the unit
  // either.
  if (!confirmed && !write_failed_) {
    // A bootloader left waiting inside a page fill (the line was cut mid-fill while the unit kept
    // its power) takes every probe as fill data. Complete the fill, drop its sum reply, probe.
    Write(std::string(kResyncBytes, char(kFiller)));
    // One read takes the completed fill's sum reply, and the purge drops anything that follows it.
    channel_.Read(1);
    channel_.Purge();
    Write(boot::kProbe);
    confirmed = boot::HasBootReply(channel_.Read(boot::kProbeReadBytes));
    Yield();
  }
  // A failed write is reported ahead of a missing answer, since it explains why the answer did not
  // come.
  if (write_failed_) return fail("The unit could not be written to.");
  if (!confirmed) return fail("The unit's bootloader did not answer \"Boot\" to the probe, also after the restart request.");
  channel_.Purge();
  Write(boot::kPageCountQuery);
  const std::string n = channel_.Read(1);
  Yield();
  Write(boot::kPageSizeQuery);
  const std::string b = channel_.Read(1);
  Yield();
  // Without both replies the geometry is a guess; an update on a guess could write anywhere.
  if (n.size() != 1 || b.size() != 1) return fail("The bootloader did not tell its page count and page size.");
  geometry_ = FlashGeometry::FromReplies(std::uint8_t(n[0]), std::uint8_t(b[0]));
  if (!geometry_.Valid()) return fail("The bootloader told a flash geometry that cannot be used.");
  return true;
}

bool BootClient::PrepareImage(std::string_view text, HexSource source, std::string* error) {
  const Result<> r = firmware::PrepareImage(text, source, geometry_, image_);
  if (!r && error) *error = r.reason();
  return r.ok();
}

bool BootClient::EraseFlash(const Progress& progress, std::string* error) {
  progress(0);
  if (!Write(boot::kEraseAll)) {
    if (error) *error = "The erase command could not be sent.";
    return false;
  }
  // One reply byte is expected per page. The message counts the pages answered before the first
  // missing byte, for example "3 of 128".
  for (int k = 1; k <= geometry_.pages; ++k) {
    // One byte per erased page; the value itself means nothing more.
    if (channel_.Read(1).empty()) {
      if (error) *error = "The unit stopped answering after erasing " + std::to_string(k - 1) + " of " +
                          std::to_string(geometry_.pages) + " pages.";
      return false;
    }
    progress(boot::EraseProgress(k, geometry_.pages));
    Yield();
  }
  return true;
}

bool BootClient::ProgramFlash(const Progress& progress, std::string* error) {
  progress(0);
  for (const boot::PageStep& step : boot::PlanProgramming(image_, geometry_)) {
    std::string reply;
    bool filled = false;
    // A fill is tried up to 1 + kFillRetries = 3 times. A failed send ends at once without a
    // retry, and the error shows the last reply received.
    for (int attempt = 0; attempt <= kFillRetries && !filled; ++attempt) {
      if (!Write(AsText(step.fill))) {
        if (error) *error = "Page " + std::to_string(step.page) + ": the fill could not be sent.";
        return false;
      }
      Yield();
      reply = channel_.Read(1);
      Yield();
      filled = reply.size() == 1 && std::uint8_t(reply[0]) == step.fill_reply;
    }
    if (!filled) {
      if (error)
        *error = "Page " + std::to_string(step.page) + ": the unit's sum " +
                 (reply.empty() ? std::string("did not come") : Hex2(std::uint8_t(reply[0]))) + ", sent " +
                 Hex2(step.fill_reply) + ".";
      return false;
    }
    if (!Write({reinterpret_cast<const char*>(step.write.data()), step.write.size()})) {
      if (error) *error = "Page " + std::to_string(step.page) + ": the write could not be sent.";
      return false;
    }
    Yield();
    reply = channel_.Read(2);
    Yield();
    // The unit must echo the first two bytes of the write step, or the page counts as unwritten.
    if (reply.size() != 2 || std::uint8_t(reply[0]) != step.write[0] || std::uint8_t(reply[1]) != step.write[1]) {
      if (error) *error = "Page " + std::to_string(step.page) + ": the unit did not confirm the write.";
      return false;
    }
    // Progress comes from each planned step. 100 follows once every page is done.
    progress(step.progress);
  }
  progress(100);
  return true;
}

// Nothing is read back. A failed write only reaches the report.
void BootClient::RebootUnit() { Write(boot::kRestart); }

}  // namespace ox::firmware
