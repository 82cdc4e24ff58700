// flash: the update window's run (firmware/core's RunUpdate) behind a terminal view.
#include <fstream>
#include <sstream>

#include "cli/command.h"
#include "firmware/core/geometry.h"
#include "firmware/core/hex.h"
#include "firmware/core/updater.h"
#include "platform/private_dir.h"

namespace ox::cli {

namespace {

// The unit's flash as its bootloader reports it: 248 pages of 256 bytes below the bootloader.
constexpr firmware::FlashGeometry kUnitGeometry{248, 256};

// The window's status text as lines: a bar that redraws itself on a terminal, one line per step
// elsewhere.
class TerminalView final : public firmware::UpdateView {
 public:
  TerminalView(const Command& c, std::string file) : c_(c), file_(std::move(file)) {}

  void SetText(const std::string& text) override {
    text_.clear();
    Append(text);
  }
  void Append(const std::string& text) override {
    text_ += text;
    // Every completed line of the window's text is one step.
    for (std::size_t eol; (eol = text_.find(firmware::kEol, shown_)) != std::string::npos;) {
      Line(text_.substr(shown_, eol - shown_));
      shown_ = eol + 2;
    }
    if (text_.size() < shown_) shown_ = 0;
  }
  void SetProgress(int percent) override {
    if (c_.opt.quiet || c_.opt.json || !c_.io.terminal) return;
    const int n = percent / 5;
    c_.io.out << "\r[" << std::string(n, '#') << std::string(20 - n, ' ') << "] " << percent << "% "
              << text_.substr(shown_) << std::flush;
    bar_ = true;
  }
  bool ChooseFile(std::string* path) override {
    *path = file_;
    return !file_.empty();
  }
  void Report(const Result<>& r) override {
    for (const auto& note : r.notes()) c_.io.err << "ordavex: " << note << "\n";
    if (!r) last_reason_ = r.reason();
  }

  // The last line of the window's text (the reason of a failure), after the run.
  std::string Finish() {
    if (shown_ < text_.size()) Line(text_.substr(shown_));
    shown_ = text_.size();
    const std::size_t eol = text_.rfind(firmware::kEol);
    std::string last = eol == std::string::npos ? text_ : text_.substr(eol + 2);
    if (last == firmware::kFailed || last.ends_with(firmware::kFailed)) last = last_reason_.empty() ? last : last_reason_;
    return last;
  }

 private:
  void Line(const std::string& line) {
    if (bar_) c_.io.out << "\r\033[K";
    bar_ = false;
    c_.Say(line);
  }

  const Command& c_;
  std::string file_;
  std::string text_;
  std::size_t shown_ = 0;
  bool bar_ = false;
  std::string last_reason_;
};

}  // namespace

int FlashCommand(const Command& c, const FlashArgs& a) {
  // The run reads the image from a file; one from standard input is kept in a folder of ours.
  PrivateDir dir;
  std::string file = a.file;
  std::string image_text;
  if (!a.server) {
    // The image is checked before the unit is touched: a refused file leaves it running its
    // application. The run checks it again against the geometry the bootloader reports.
    const auto text = ReadInput(c, a.file);
    if (!text) return c.Fail(text.reason(), kExitFailed, error_class::kIo);
    const std::string name = a.file == "-" ? std::string("standard input") : a.file;
    if (text->size() >= firmware::kImageMaxBytes) return c.Fail(name + ": too long for a firmware image", kExitFailed, error_class::kRefused);
    firmware::UpdateImage image = firmware::UpdateImage::Blank(kUnitGeometry);
    std::string error;
    if (!firmware::PrepareImage(*text, firmware::HexSource::File, kUnitGeometry, image, &error)) {
      return c.Fail(name + ": " + error, kExitFailed, error_class::kRefused);
    }
    image_text = *text;
    if (a.file == "-" && !c.opt.dry_run) {
      file = dir.FilePath("stdin.hex");
      std::ofstream f(file, std::ios::binary);
      if (file.empty() || !(f << image_text) || !f.flush())
        return c.Fail("the image could not be kept: " + dir.error(), kExitFailed, error_class::kIo);
    }
  }
  std::string web_base;
  if (a.server) {
    const auto server = ServerSettings(c, ServerArgs{.web_base = a.web_base, .ftp_host = {}, .ftp_user = {}});
    if (!server) return c.Fail(server.reason(), kExitFailed, error_class::kServer);
    if (server->web_base.empty())
      return c.Fail("no web server address: give --web-base or set WebBase in Preferences.ini [Server]", kExitUsage);
    web_base = server->web_base;
  }
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  if (c.opt.dry_run) {
    const std::string what = a.server ? "the image on " + web_base : a.file == "-" ? "the image on standard input" : a.file;
    c.Would("would flash " + what + " to " + unit.info().serial + " (firmware " + unit.info().firmware + ")");
    c.Emit({{"file", a.file}, {"serial", unit.info().serial}, {"flashed", false}, {"dry_run", true}});
    return kExitOk;
  }
  if (Interrupt()) return c.Fail("interrupted; the unit was not changed");
  TerminalView view(c, file);
  firmware::UpdateRequest request;
  request.tag = a.server ? 0 : 1;
  request.web_base = web_base;
  request.user_agent = "ordavex";
  // The run itself is not cut short: between erase and restart the unit runs its bootloader,
  // and a broken-off run leaves it there for the next flash to finish.
  const bool ok = firmware::RunUpdate(c.ctx, unit.link(), request, view);
  const std::string last = view.Finish();
  unit.Close();
  if (!ok) return c.Fail("flash failed: " + last);
  c.Emit({{"file", a.file}, {"serial", unit.info().serial}, {"flashed", true}});
  return kExitOk;
}

}  // namespace ox::cli
