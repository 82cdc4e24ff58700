// What a wizard page, or a window of a subsystem (calibration, update, production), asks of the
// main window: the context, the unit link and the session on it, the unit document, the settings
// file, the busy state, and where boxes go. TfmMain is the one host; the windows below app/ know
// the main window only through this.
#pragma once

#include <QString>

#include "platform/context.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/link.h"
#include "protocol/session.h"
#include "ui/boxui.h"

class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual const ox::Context& context() const = 0;
  virtual ox::protocol::UnitLink& link() = 0;
  virtual ox::protocol::UnitSession& session() = 0;
  // The unit's numbers that the pages show and the windows change.
  virtual ox::protocol::UnitDocument& document() = 0;
  // The document changed outside the pages (a calibration, a restored file): every view shows
  // it anew.
  virtual void DocumentChanged() = 0;
  // Sends the document's constants as page 3's SetData sends them (a number moved to make the
  // frame one the unit takes stays in the document; read back and compared unless
  // Preferences.ini turns that off); a failure is shown in a box. True when the unit took them.
  virtual bool WriteConstants() = 0;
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
