// window-shots: a picture of every window of the program, written to a folder, for looking at
// and for comparing two builds. The windows run exactly as in Preferences, on the simulated unit
// and meter, with settings in a scratch folder; the main window is shown at its own size on
// each page (and each inner page of page 3) after reading the unit. Run through tools/shots.
//
//   window-shots OUT_DIR
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

#include "app/forms.h"
#include "ui/look.h"
#include "ui/qtboxui.h"
#include "calibration/tfmcalibr.h"
#include "app/tfmmain.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "sim/meter.h"
#include "sim/sim.h"

namespace {

QString out_dir;
int failures = 0;

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Lets the main window's unit operation (discovery, a read) end, within a bound.
void AwaitOperation(TfmMain* main) {
  QElapsedTimer waited;
  waited.start();
  while (main && main->UnitJobRunning() && waited.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(QWidget* w, const QString& name) {
  Settle();
  const QString path = out_dir + "/" + name + ".png";
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "window-shots: cannot write %s\n", qPrintable(path));
    ++failures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

void Click(QWidget* in, const char* name) {
  if (auto* b = in->findChild<QPushButton*>(name)) {
    b->click();
    AwaitOperation(qobject_cast<TfmMain*>(in->window()));
    Settle();
  } else {
    std::fprintf(stderr, "window-shots: no button %s\n", name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-shots OUT_DIR\n");
    return 2;
  }
  ox::Environment env = ox::ReadEnvironment();
  env.backend = "sim";
  QApplication app(argc, argv);
  QApplication::setApplicationName("Preferences");
  ApplyDarkLook(app);
  out_dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  if (!QDir().mkpath(out_dir)) {
    std::fprintf(stderr, "window-shots: cannot make %s\n", qPrintable(out_dir));
    return 1;
  }
  QTemporaryDir settings;  // never the user's own Preferences.ini
  if (!settings.isValid()) return 1;

  ox::Runtime runtime(env);
  std::unique_ptr<ox::sim::SimMeter> meter;
  if (ox::sim::Bus* bus = ox::sim::BusOf(runtime.context())) {
    meter = std::make_unique<ox::sim::SimMeter>(*bus);
    std::string error;
    if (!meter->StartPty(&error)) meter.reset();
  }
  auto forms = std::make_unique<TForms>(runtime.context(), settings.path());
  TfmMain* fmMain = forms->fmMain.get();
  if (meter) forms->fmCalibr->SetSimulatedMeterPort(QString::fromStdString(meter->PtyPath()));
  QtBoxUi quiet(false);
  fmMain->SetBoxUi(&quiet);

  // The main window at its own size, once the start-up search has found the unit.
  fmMain->resize(577, 297);
  fmMain->show();
  QElapsedTimer waited;
  waited.start();
  while (fmMain->FirstStart && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  AwaitOperation(fmMain);
  QTabWidget* pages = fmMain->sPageControl1;
  for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
  pages->setCurrentIndex(0);
  Save(fmMain, "main_page1");
  pages->setCurrentIndex(1);
  Click(fmMain, "btGetData");
  Save(fmMain, "main_page2");
  pages->setCurrentIndex(2);
  Click(fmMain, "btGetCalibrData");
  if (auto* inner = pages->currentWidget()->findChild<QTabWidget*>()) {
    for (int i = 0; i < inner->count(); ++i) {
      if (!inner->isTabVisible(i)) continue;
      inner->setCurrentIndex(i);
      Save(fmMain, QString("main_page3_%1").arg(i + 1));
    }
  }
  pages->setCurrentIndex(3);
  Save(fmMain, "main_page4");
  pages->setCurrentIndex(0);

  // Every other window, by its name.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == fmMain || w->objectName().isEmpty() || !w->objectName().startsWith("fm")) continue;
    w->show();
    Save(w, w->objectName());
    w->hide();
  }
  forms.reset();  // before the runtime the windows run on
  return failures == 0 ? 0 : 1;
}
