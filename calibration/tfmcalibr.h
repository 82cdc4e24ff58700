// Calibration window: meter interface, address and number of points, the sweep's Start/Stop
// with its measurement thread, the automatic Calculate when a sweep has ended, Delete of
// outlying points, the two fits with their errors, and the four constants of the kind written
// into the unit document and sent to the unit. The sweep's points live in the calibration core's
// model; the graph window only draws them. The main window is reached through PageHost only.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "calibration/core/fit.h"
#include "calibration/core/gpib.h"
#include "calibration/core/run.h"
#include "ops/writes.h"
#include "platform/context.h"
#include "ui/settings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class PageHost;
class TfmGraph;
namespace ox::ui {
struct UnitJob;
}

class TfmCalibr : public QWidget, public CalibrSettingsHolder {
  Q_OBJECT

 public:
  // The host (document, session, link, EnabledAll, boxes) and the graph window must outlive the
  // window (the owner of the windows makes them first).
  TfmCalibr(PageHost& host, TfmGraph& graph, QWidget* parent = nullptr);
  // A running sweep ends as a failure does (the run's Abandon); an owed Calculate's put-back
  // goes to the wizard's worker.
  ~TfmCalibr() override;
  // LoadGpib of program start: binds the GPIB library named in the settings (stays unbound when
  // it is absent or incomplete) and keeps the VISA library's name for when VISA is chosen.
  void LoadMeterLibraries(const MeterLibraries& libraries);

  // The meter settings Preferences.ini keeps, into the window (an interface index out of range
  // is taken as the nearest one) and out of it.
  void ApplySettings(const CalibrSettings& settings) override;
  CalibrSettings Settings() const override;
  // The simulated meter's port (--simulate): the COM address the window starts with and
  // returns to, instead of "COM1"; Preferences.ini keeps the user's own address meanwhile.
  void SetSimulatedMeterPort(const QString& port);

  // The calibration kind, copied from the calibration page's button: 0 channel 1 U, 1 channel 1
  // I, 2 channel 2 U, 3 channel 2 I, 4 heater.
  int Tag = 0;
  std::array<float, 2> A{};  // slopes: [0] DAC fit, [1] ADC fit
  std::array<float, 2> B{};  // intercepts

  QGroupBox* sGroupBox1 = nullptr;
  QLabel* sLabel3 = nullptr;
  QComboBox* cbInterface = nullptr;
  QLabel* sLabel1 = nullptr;
  QLineEdit* edCOM = nullptr;
  QLabel* sLabel2 = nullptr;
  QSpinBox* edPoints = nullptr;
  QPushButton* btStartStop = nullptr;
  QProgressBar* sGauge1 = nullptr;
  QGroupBox* sGroupBox2 = nullptr;
  QSpinBox* edPercent = nullptr;
  QLabel* sLabel5 = nullptr;
  QPushButton* btDelete = nullptr;
  QPushButton* btCalculate = nullptr;
  QGroupBox* sGroupBox3 = nullptr;
  QLabel* lbDAC = nullptr;
  QLabel* lbADC = nullptr;
  QPushButton* btClose = nullptr;
  QTimer* CalculateTimer = nullptr;

  // The run this window shows (its state, points, fit and what it said). While a unit operation
  // of the window runs (UnitJobRunning) the worker holds the run: read it once that has ended.
  const ox::calibration::CalibrationRun& Run() const { return run_; }
  ox::calibration::RunState State() const { return run_.State(); }
  // A read of the unit's constants or a Calculate runs on the wizard's unit worker.
  bool UnitJobRunning() const { return unit_job_; }
  // A sweep runs, its Calculate is pending or under way, the unit's constants are being read, or
  // a close waits for the end of one of these: the controls that would start another are off.
  bool Busy() const { return unit_job_ || closing_ || run_.Busy(); }

  // Post-process controls off, gauge 0, error labels cleared.
  void Initialize();
  // The sweep's end (the worker has let the unit go): the document takes what the unit holds,
  // the post-process controls come back, and a sweep to be calculated starts CalculateTimer.
  void PostCalculate();
  // Both fits with their errors; false (after a box) when the points give no fit.
  bool Fit();
  void Error();

 signals:
  // The window has closed (the main window takes over again).
  void Closed();

 public slots:
  // The calibration page's five buttons: open the windows for the kind `tag`.
  void Calibration(int tag);
  void cbInterfaceChange(int index);
  void btStartStopClick();
  void CalculateTimerTimer();
  void btCalculateClick();
  void btDeleteClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void Start();
  void Stop();
  void Poll();    // the run's news: points, boxes, its end
  // The link and session of the unit operation that runs the run's step, and page 3's verified
  // constants write on them (the write options as the wizard's pages take them).
  ox::calibration::UnitAccess Access();
  // Starts the run's Calculate (fit, verified write, put-back on failure) as a unit operation on
  // the wizard's worker; false when nothing started (a sweep or another operation runs). The
  // window shows its outcome once it has ended (CalculateEnded).
  bool Calculate();
  void CalculateEnded(const ox::Result<>& r);
  // Starts reading the unit's constants into the document as a unit operation (the window opens
  // meanwhile); a unit that does not answer leaves the document as it was.
  bool ReadUnitConstants();
  // A unit operation of the window has ended (on the window's thread).
  void UnitJobEnded();
  // The document takes the constants the run says the unit holds.
  void KeepDocumentWithUnit();
  void ShowNewMessages();
  void ShowBox(const QString& caption, const QString& text);
  // The controls as the run's state wants them.
  void ApplyState();
  // The rest of a close that waited for the sweep's end.
  void FinishClose();
  // An error label's text, elided to the label's width; the whole text is its tooltip.
  void SetErrorLabel(QLabel* label, const QString& text);

  PageHost& host_;
  ox::Context ctx_;
  TfmGraph& graph_;
  ox::calibration::GpibLibrary gpib_;
  std::string visa_library_ = ox::calibration::kDefaultVisaLibrary;
  ox::calibration::CalibrationRun run_;
  QTimer* poll_timer_ = nullptr;
  std::size_t shown_messages_ = 0;  // the run's messages shown so far
  bool unit_job_ = false;      // a unit operation of this window runs: the worker holds run_
  // The running operation's job and write options; set and read on the worker's thread only,
  // inside the operation's body.
  struct JobUnit {
    ox::ui::UnitJob* job = nullptr;
    ox::ops::WriteOptions options;
  };
  JobUnit job_unit_;
  bool closing_ = false;       // closed during a sweep: the close ends once the sweep has
  bool post_ready_ = false;    // a sweep has ended: the post-process controls are usable
  QString simulated_port_;
  CalibrSettings stored_;      // as read from Preferences.ini (kept while simulating)
};
