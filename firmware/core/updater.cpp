#include "firmware/core/updater.h"

#include <fstream>

#include "firmware/core/bootclient.h"
#include "platform/net/http.h"

namespace ox::firmware {

namespace {

// The text of the chosen file, or false with the reason when it cannot be read or is longer than
// any firmware image (read no further than that: a wrong pick may be a huge file).
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "Cannot read " + path + ".";
    return false;
  }
  std::string got;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    got.append(chunk, std::size_t(in.gcount()));
    if (got.size() >= kImageMaxBytes) {
      *error = "The file is longer than any firmware image.";
      return false;
    }
  }
  if (in.bad()) {
    *error = "Cannot read " + path + ".";
    return false;
  }
  *text = std::move(got);
  return true;
}

}  // namespace

bool RunUpdate(const Context& context, protocol::UnitLink& link, const UpdateRequest& request, UpdateView& view) {
  const auto fail = [&](const std::string& reason) {
    view.Append(kFailed);
    if (!reason.empty()) view.Append(std::string(kEol) + reason);
    return false;
  };
  view.SetText(kCapturing);
  if (link.IsOpen()) link.CloseUnitLink();

  const Result<> opened = link.GetFTDevice();
  if (!opened.ok() || !opened.notes().empty()) view.Report(opened);
  if (!link.IsOpen()) return fail({});
  protocol::PortByteChannel channel(link.port());
  BootClient client(context, channel, link.boot().init, [&](const Result<>& r) { view.Report(r); });
  std::string error;
  if (!client.CaptureBootloader(&error)) return fail(error);
  view.Append(std::string(kStepOk) + kEol);

  // Until the erase begins the unit's application is intact: a run that ends before it restarts
  // the unit, so the application runs again instead of the bootloader waiting for a power cycle.
  const auto refuse = [&](const std::string& reason) {
    fail(reason);
    client.RebootUnit();
    return false;
  };

  std::string text;
  if (request.tag == 0) {
    view.Append(kConnecting);
    if (request.web_base.empty()) return refuse({});
    std::string base = request.web_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    net::TransferOptions options;
    options.max_bytes = kImageMaxBytes;
    options.user_agent = request.user_agent;
    options.stall_timeout_ms = kDownloadStallMs;
    options.total_timeout_ms = kDownloadCapMs;
    bool answered = false;
    options.on_answer = [&] {
      answered = true;
      view.Append(std::string(kStepOk) + kEol + kDownloading);
    };
    Result<std::string> got = net::HttpGet(context, base + kImagePath, options);
    if (!answered) return refuse(got || got.reason().empty() ? "The server did not answer." : "No answer: " + got.reason() + ".");
    // An error status, a cut or stalled answer, or one cut at the size bound would program a
    // wrong image.
    if (!got && got.code() == net::kNetNoAnswer) return refuse("The download broke off: " + got.reason() + ".");
    if (!got) return refuse("The " + got.reason() + ".");
    if (got->size() >= kImageMaxBytes) return refuse("The answer is longer than any firmware image.");
    text = std::move(*got);
  } else {
    view.Append(kOpening);
    std::string path;
    if (!view.ChooseFile(&path) || path.empty()) return refuse({});
    view.Append(std::string(kStepOk) + kEol + kPreparing);
    if (!ReadFile(path, &text, &error)) return refuse(error);
  }
  // A downloaded image reads like a file: LF or CR LF ends a line, a last line without one counts.
  if (!client.PrepareImage(text, HexSource::File, &error)) return refuse(error);
  view.Append(std::string(kStepOk) + kEol);

  const auto progress = [&](int percent) { view.SetProgress(percent); };
  view.Append(kErase);
  if (!client.EraseFlash(progress, &error)) return fail(error);
  view.Append(kProgram);
  if (!client.ProgramFlash(progress, &error)) return fail(error);
  view.Append(kReboot);
  client.RebootUnit();
  view.Append(kDone);
  link.CloseUnitLink();
  return true;
}

}  // namespace ox::firmware
