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
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

}  // namespace

std::string BootClient::Read(std::size_t n) {
  std::string got(n, '\0');
  std::uint32_t count = 0;
  if (ctx_.bridge.Read(link_.Handle(), got.data(), std::uint32_t(n), &count) != d2xx::FT_OK) count = 0;
  got.resize(count);
  return got;
}

void BootClient::Purge() { ctx_.bridge.Purge(link_.Handle(), d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX); }

bool BootClient::CaptureBootloader() {
  link_.GetFTDevice();
  if (!link_.IsOpen()) return false;
  geometry_ = {};
  // First probe: a unit already in its bootloader answers at once and gets no restart request.
  Purge();
  link_.WriteDevice(boot::kProbe);
  Yield();
  bool confirmed = boot::HasBootReply(Read(boot::kProbeReadBytes));
  Yield();
  const std::string_view init = AsText(link_.boot.init);
  for (int retry = 0; retry < kCaptureRetries && !confirmed; ++retry) {
    Purge();
    link_.WriteDevice(init);
    link_.WriteDevice(boot::kProbe);
    confirmed = boot::HasBootReply(Read(boot::kProbeReadBytes));
    Yield();
  }
  if (!confirmed) return false;
  Purge();
  link_.WriteDevice(boot::kPageCountQuery);
  const std::string n = Read(1);
  Yield();
  link_.WriteDevice(boot::kPageSizeQuery);
  const std::string b = Read(1);
  Yield();
  // Without both replies the geometry is a guess; an update on a guess could write anywhere.
  if (n.size() != 1 || b.size() != 1) return false;
  geometry_ = FlashGeometry::FromReplies(std::uint8_t(n[0]), std::uint8_t(b[0]));
  return geometry_.Valid();
}

bool BootClient::PrepareImage(std::string_view text, HexSource source, std::string* error) {
  return firmware::PrepareImage(text, source, geometry_, image_, error);
}

bool BootClient::EraseFlash(const Progress& progress, std::string* error) {
  progress(0);
  link_.WriteDevice(boot::kEraseAll);
  for (int k = 1; k <= geometry_.pages; ++k) {
    // One byte per erased page; the value itself means nothing more.
    if (Read(1).empty()) {
      if (error) *error = "The unit stopped answering after erasing " + std::to_string(k - 1) + " of " +
                          std::to_string(geometry_.pages) + " pages.";
      return false;
    }
    progress(boot::EraseProgress(k, geometry_.pages));
    Yield();
    ctx_.Pump();
  }
  return true;
}

bool BootClient::ProgramFlash(const Progress& progress, std::string* error) {
  progress(0);
  for (const boot::PageStep& step : boot::PlanProgramming(image_, geometry_)) {
    ctx_.Pump();
    std::string reply;
    bool filled = false;
    for (int attempt = 0; attempt <= kFillRetries && !filled; ++attempt) {
      link_.WriteDevice(AsText(step.fill));
      Yield();
      reply = Read(1);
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
    link_.WriteDevice({reinterpret_cast<const char*>(step.write.data()), step.write.size()});
    Yield();
    reply = Read(2);
    Yield();
    if (reply.size() != 2 || std::uint8_t(reply[0]) != step.write[0] || std::uint8_t(reply[1]) != step.write[1]) {
      if (error) *error = "Page " + std::to_string(step.page) + ": the unit did not confirm the write.";
      return false;
    }
    progress(step.progress);
  }
  progress(100);
  return true;
}

void BootClient::RebootUnit() { link_.WriteDevice(boot::kRestart); }

}  // namespace ox::firmware
