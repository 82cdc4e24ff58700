// The firmware update run as the update window performs it: capture, image from the maker's
// server or a chosen file, erase, program, restart, each step reported as status text with the
// window's exact words. The window supplies the text, the gauge and the file choice. No Qt.
#pragma once

#include <string>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/link.h"

namespace ox::firmware {

// The status texts, spelt as the unit's users know them.
inline constexpr const char* kCapturing = "Capturing Device...";
inline constexpr const char* kConnecting = "Connecting to Internet... ";
inline constexpr const char* kDownloading = "Downloading... ";
inline constexpr const char* kOpening = "Openning File... ";
inline constexpr const char* kPreparing = "Preparing... ";
inline constexpr const char* kErase = "Erase...  ";
inline constexpr const char* kProgram = "Program...  ";
inline constexpr const char* kReboot = "Reboot...  ";
inline constexpr const char* kStepOk = "Ok.";
inline constexpr const char* kDone = "Ok.  ";
inline constexpr const char* kFailed = "Faild.";
inline constexpr const char* kEol = "\r\n";
// Where the image lies below the web server's base address.
inline constexpr const char* kImagePath = "/~dorvane/ordavex.hex";
// A HEX image of the whole 64 KiB is under 200 KB; a longer answer or chosen file (4 MiB, about
// 24 times the text of a full application area) is not an image.
inline constexpr std::size_t kImageMaxBytes = 4u << 20;
// The image download ends when no byte has come for this long, and in any case after the cap:
// a slow but moving server still delivers (a full image at 1 KB/s takes about 3 minutes).
inline constexpr double kDownloadStallMs = 15000;
inline constexpr double kDownloadCapMs = 600000;

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void Append(const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;
  // The HEX file for a file update; false when the user cancels.
  virtual bool ChooseFile(std::string* path) = 0;
  // What the unit link reports on the way (opening the boot link, a write that failed): the
  // window shows its notes and, when it failed, its reason. The run decides for itself whether
  // to go on.
  virtual void Report(const Result<>& result) = 0;
};

struct UpdateRequest {
  int tag = 0;             // 0: the maker's web server, 1: a file the user chooses
  std::string web_base;    // the server's base address (empty: offline)
  std::string user_agent;  // the program's file name
};

// Runs the whole update once; true when every step succeeded ("Ok.  " appended and the link
// closed). A failed step appends "Faild." (and, where there is one, the reason on the next
// line) and ends the run; the unit link may stay open on the boot link. A run that ends after
// the capture but before the erase sends the bootloader's restart, so the untouched application
// runs again; after the erase has begun the unit stays in its bootloader for another run. The unit is opened with GetFTDevice,
// and the bootloader client speaks over the byte channel on the link's port.
bool RunUpdate(const Context& context, protocol::UnitLink& link, const UpdateRequest& request, UpdateView& view);

}  // namespace ox::firmware
