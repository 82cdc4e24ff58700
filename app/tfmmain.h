// The wizard's main window: the four steps in a page control (one widget per page), Next and
// Close, the busy indicator, the start timer that runs discovery and reads Preferences.ini, and
// the switch over every command control. It owns the unit link, the session on it, the unit
// document and the unit worker that runs every unit operation of the pages off the window's
// thread, and has the pages show the document when an operation hands it back.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "ui/boxui.h"
#include "ui/pagehost.h"
#include "ui/settings.h"
#include "platform/context.h"
#include "protocol/link.h"
#include "protocol/session.h"

class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TConstantsPage;
class TSavePage;
class TSettingsPage;
class TWelcomePage;
class UnitWorker;

class TfmMain : public QWidget, public PageHost {
  Q_OBJECT

  std::atomic<bool> stop_{false};  // the stop flag of ctx_: set when an operation must end
  ox::Context ctx_;  // before the link and the session, which are built from it

 public:
  // `config_dir`: the settings folder asked for (ui/settings.h), empty for the default one.
  TfmMain(const ox::Context& ctx, const QString& config_dir, QWidget* parent = nullptr);
  ~TfmMain() override;

  // Enables or disables every command control of the wizard: Next and Close, and what each page
  // names as its command controls.
  void EnabledAll(bool enabled) override;
  // The unit's serial number as discovery reported it.
  QString SerialNumber() const;
  // Replaces the error box that ReportResult shows (tests record boxes; picture runs print
  // them); nullptr: the message box again. Not owned.
  void SetBoxUi(BoxUi* ui);
  // The window whose settings Preferences.ini keeps (the calibration window: read at the first
  // start, written at close). Not owned.
  void SetCalibrationSettings(CalibrSettingsHolder* holder) { calibr_ = holder; }

  // The unit link and the session on it; the records the waits receive land in Document.
  ox::protocol::UnitLink Link;
  ox::protocol::UnitSession Session;
  // The unit's numbers the pages show.
  ox::protocol::UnitDocument Document;
  // Where the pages' own boxes go (conversion and file errors); nullptr: a message box.
  BoxUi* PageUi = nullptr;

  QTabWidget* sPageControl1 = nullptr;
  TWelcomePage* Welcome = nullptr;      // sTabSheet1
  TSettingsPage* Settings = nullptr;    // sTabSheet2
  TConstantsPage* Constants = nullptr;  // sTabSheet3
  TSavePage* Save = nullptr;            // sTabSheet4
  QWidget* sTabSheet1 = nullptr;
  QWidget* sTabSheet2 = nullptr;
  QWidget* sTabSheet3 = nullptr;
  QWidget* sTabSheet4 = nullptr;
  QPushButton* btNext = nullptr;
  QPushButton* btClose = nullptr;
  QProgressBar* sProgressBar1 = nullptr;
  QTimer* tStartTimer = nullptr;

  bool FirstStart = true;

  // ---- PageHost ----
  const ox::Context& context() const override { return ctx_; }
  ox::protocol::UnitLink& link() override { return Link; }
  ox::protocol::UnitSession& session() override { return Session; }
  ox::protocol::UnitDocument& document() override { return Document; }
  void DocumentChanged() override;
  bool WriteConstantsAsync(std::function<void(bool taken)> done) override;
  bool RunUnitJob(JobBody body, JobDone done = {}) override;
  bool UnitJobRunning() const override;
  QString PreferencesIni() const override;
  void SetBusy(bool busy) override;
  void SetBusyWide(bool wide) override;
  void ShowPageError(const QString& text) override;
  bool ReportResult(const ox::Result<>& result) override;
  BoxUi* box_ui() override { return PageUi; }

 signals:
  // The main window has closed: the program ends.
  void Closed();

 public slots:
  void tStartTimerTimer();
  void btNextClick();
  void btCloseClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void showEvent(QShowEvent* event) override;

 private:
  void BuildFrame();
  void BuildPages();
  void FormCreate();
  void ReadSettings();
  void WriteSettings();

  // Ends the running operation (bounded) and closes the unit link.
  void EndUnitWork();

  UnitWorker* worker_ = nullptr;
  // Each control's enabled state when the running operation started, given back at its end.
  std::vector<std::pair<QWidget*, bool>> job_controls_;
  bool closing_ = false;  // the window has been closed: an operation's end shows no boxes

  std::unique_ptr<BoxUi> own_ui_;
  BoxUi* box_ui_ = nullptr;
  CalibrSettingsHolder* calibr_ = nullptr;
  QString config_dir_;
  int narrow_busy_width_ = 0;
};
