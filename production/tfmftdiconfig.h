// Base configuration and test window ("Base configuration & test"): the production staff's
// three tests run back to back from Start: the unit's USB bridge and serial number (Test #1),
// fuses and bootloader through the USB programmer (Test #2), and the application through the
// update window (Test #3). Every step is a line in the memo; the log is the result.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class PageHost;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ox::production {
class ProductionLog;
class UsbProgrammer;
}  // namespace ox::production

class TfmFTDIConfig : public QDialog {
  Q_OBJECT

 public:
  // `host` gives the context, the unit link and Preferences.ini; it must outlive the window.
  explicit TfmFTDIConfig(PageHost& host, QWidget* parent = nullptr);
  ~TfmFTDIConfig() override;

  // The bootloader HEX text the programmer writes (read afresh by every Test #2).
  void SetBootloaderText(std::string text);
  // Test #3: runs the update window unattended (image from the server, closing by itself on
  // success) and returns true when the update succeeded (its error flag clear). Unset: it fails.
  std::function<bool()> RunUpdate;

  QPlainTextEdit* sMemo1 = nullptr;
  QPushButton* btStart = nullptr;
  QPushButton* btClose = nullptr;
  QProgressBar* sProgressBar1 = nullptr;
  QTimer* Timer1 = nullptr;

  // True from Start until the sequence has ended.
  bool Running() const { return running_; }

 public slots:
  void btStartClick();
  void btCloseClick();
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* event) override;  // FormActivate
  // While the tests run the window stays: its close box and Escape wait for the end of the run.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // After tests 1 and 2 (on the worker): test 3 when they passed, then the window is idle again.
  void Finish(bool passed);
  void Log(const std::string& line);

  PageHost& host_;
  std::unique_ptr<ox::production::ProductionLog> log_;
  std::unique_ptr<ox::production::UsbProgrammer> programmer_;  // keeps ProgHandle between runs
  bool running_ = false;
};
