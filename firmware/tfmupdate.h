// Firmware update window: captures the unit in its bootloader, takes the new image from the
// maker's web server or from a HEX file the user chooses, then erases, programs and restarts the
// unit, one status line per step and a gauge. The run itself is the Qt-free update sequence of
// firmware/core/updater.h; this window shows it.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class PageHost;
class QLabel;
class QProgressBar;
class QPushButton;
class QFileDialog;
class QTimer;

class TfmUpdate : public QDialog {
  Q_OBJECT

 public:
  // `host` gives the context, the program's unit link (closed here, reopened on the boot link,
  // closed again at the end) and Preferences.ini, whose [Server] WebBase is read at each run.
  explicit TfmUpdate(PageHost& host, QWidget* parent = nullptr);

  // Image source, set by the caller before showing: 0 = the maker's web server, 1 = a HEX file
  // the user chooses.
  int Tag = 0;
  // Set by the caller: the window closes by itself 100 ms after a successful run.
  bool AutoStop = false;
  // True when the last run stopped at a failed step ("Faild."); cleared when a run starts.
  bool ErrorFlag = false;

  QLabel* lbText = nullptr;          // the accumulated status text
  QProgressBar* sGauge1 = nullptr;   // 0..100 "%"
  QPushButton* btClose = nullptr;    // "Close": closes and runs discovery again
  QFileDialog* OpenDialog1 = nullptr;  // "HEX|*.hex"
  QTimer* Timer1 = nullptr;          // AutoStop's 100 ms

  // How the file is chosen for Tag 1: by default OpenDialog1, run modally; returns the path, or
  // an empty string when the user cancels. Tests and unattended callers may replace it.
  std::function<QString()> ChooseFile;

 public slots:
  // The main window's two update buttons: gauge to 0, Tag = tag, AutoStop off, shown modally.
  void Execute(int tag);
  // The production test's unattended update from the maker's server: gauge to 0, Tag 0,
  // AutoStop on, shown modally (it closes by itself on success; on failure it stays open until
  // closed). Returns true when the update succeeded, that is !ErrorFlag.
  bool ExecuteUnattended();

  void btCloseClick();
  void Timer1Timer();

 signals:
  // btClose was pressed: the main window's start timer runs discovery again. Closing by the
  // timer or the title bar does not.
  void ReEnumerateRequested();
  // A run begins: nothing else may use the unit link until it ends (a discovery still pending
  // from an earlier Close is called off).
  void RunStarting();
  // A run has ended (ok = !ErrorFlag), before the window closes by itself or waits for the user.
  void RunFinished(bool ok);

 protected:
  void showEvent(QShowEvent* event) override;
  // While a run goes on the window stays: a half-programmed unit needs the run to end.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // The update run, once per activation (FormActivate), as a unit operation on the main
  // window's worker; RunEnded follows on the window's thread.
  void FormActivate();
  void RunEnded(bool ok);
  // The window keeps its 295 x 119 unless a failure's reason needs more lines: then it grows
  // downwards so that nothing of the text is hidden.
  void FitText();
  friend class TfmUpdateView;

  PageHost& host_;
  bool running_ = false;
};
