// What a wizard page, or a window of a subsystem (calibration, update, production), asks of the
// main window: the context, the unit link and the session on it, the unit document, the settings
// file, the busy state, the unit operations, and where boxes go. TfmMain is the one host; the windows below app/ know
// the main window only through this.
#pragma once

#include <QString>

#include <functional>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/link.h"
#include "protocol/session.h"
#include "ui/boxui.h"
#include "ui/core/unitjob.h"

class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual const ox::Context& context() const = 0;
  // The link and the session belong to the unit worker while an operation runs (RunUnitJob);
  // between operations a window may use them on its own thread.
  virtual ox::protocol::UnitLink& link() = 0;
  virtual ox::protocol::UnitSession& session() = 0;
  // Starts a unit operation: `body` runs on the unit worker with the link, the session and a
  // copy of the document (ui/core/unitjob.h); meanwhile every control that would start another
  // is disabled and the busy bar runs, and Close stays usable (closing ends the operation as a
  // failure would). When it has ended, on the window's thread: the document is the job's, every
  // view shows it (unless the job left the document alone), the job's failures are shown in boxes, the controls are as before, then
  // `done` runs. False, and nothing started, while another operation runs.
  using JobBody = std::function<void(ox::ui::UnitJob& job)>;
  using JobDone = std::function<void(ox::ui::UnitJob& job)>;
  virtual bool RunUnitJob(JobBody body, JobDone done = {}) = 0;
  virtual bool UnitJobRunning() const = 0;
  // The unit's numbers that the pages show and the windows change.
  virtual ox::protocol::UnitDocument& document() = 0;
  // The document changed outside the pages (a calibration, a restored file): every view shows
  // it anew.
  virtual void DocumentChanged() = 0;
  // Sends the document's constants as page 3's SetData sends them (a number moved to make the
  // frame one the unit takes stays in the document; read back and compared unless
  // Preferences.ini turns that off), as a unit operation; a failure is shown in a box. `done` is
  // told on the window's thread whether the unit took them. False when another operation runs
  // (nothing sent, `done` not called).
  virtual bool WriteConstantsAsync(std::function<void(bool taken)> done) = 0;
  // The path of Preferences.ini (ui/settings.h).
  virtual QString PreferencesIni() const = 0;
  // Busy: the marquee shown and every command control of the wizard disabled; and back.
  virtual void SetBusy(bool busy) = 0;
  // Every command control of the wizard disabled or enabled, without the marquee (while the
  // calibration window owns the unit).
  virtual void EnabledAll(bool enabled) = 0;
  // While a preference file goes to the unit the busy indicator spans the window.
  virtual void SetBusyWide(bool wide) = 0;
  // A conversion or file error of a page (message box, or the replacement tests install).
  virtual void ShowPageError(const QString& text) = 0;
  // What the unit link reported: a box (caption "Error") for each note and, when it failed, for
  // its reason. True when it succeeded, so a call site reads
  // `if (!host_.ReportResult(link.EnsureOpen())) return;`.
  virtual bool ReportResult(const ox::Result<>& result) = 0;
  // Where boxes go when something replaced the message boxes (tests, picture runs); nullptr: the
  // asker shows its own message box.
  virtual BoxUi* box_ui() = 0;
};
