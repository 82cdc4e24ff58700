// Preferences: the configuration wizard of the bias control unit.
//   --simulate          run on the simulated unit instead of the USB bus, with a simulated meter
//                       on a pseudo-terminal as the calibration window's COM port
//   --screenshot FILE   after discovery write a picture of the main window to FILE and quit
//                       (for machines without a display; boxes then go to stderr)
//   --device SELECTOR   the unit discovery opens when several are on the bus
//   --help              the options above (also the source of the manual page)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/forms.h"
#include "app/page1_welcome.h"
#include "app/tfmmain.h"
#include "calibration/tfmcalibr.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "sim/meter.h"
#include "sim/sim.h"
#include "ui/look.h"
#include "ui/qtboxui.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: Preferences [--simulate] [--device SELECTOR] [--screenshot FILE]\n"
      "The configuration wizard of the two-channel bias control unit: finds the unit on the USB\n"
      "bus, reads and writes its options, limits and calibration constants, calibrates it against\n"
      "a laboratory meter, keeps preference files and updates its firmware.\n"
      "\n"
      "Options:\n"
      "  --simulate          run on the simulated unit instead of the USB bus, with a simulated\n"
      "                      meter on a pseudo-terminal as the calibration window's COM port\n"
      "  --device SELECTOR   the unit to open: its serial number, #N (index N of the bridge\n"
      "                      list) or usb:BUS-PORT; without it discovery wants exactly one unit\n"
      "  --screenshot FILE   after discovery write a picture of the main window to FILE and quit\n"
      "  -h, --help          show this text and quit\n"
      "\n"
      "Qt's own options (-platform NAME, -style NAME, ...) are accepted too.\n"
      "\n"
      "Environment:\n"
      "  ORDAVEX_BACKEND=sim     the simulated unit, as --simulate\n"
      "  ORDAVEX_CONFIG_DIR=DIR  where Preferences.ini is kept\n"
      "  ORDAVEX_TIME_SCALE=N    every wait N times shorter (for the simulated unit)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool simulate = false;
  QString screenshot;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // Before the application: the help needs no display.
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--simulate") == 0) {
      simulate = true;
    } else if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      device = argv[++i];
    } else if (std::strncmp(argv[i], "--device=", 9) == 0) {
      device = argv[i] + 9;
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = QString::fromLocal8Bit(argv[++i]);
    }
  }
  // The one reading of the environment; --simulate wins over ORDAVEX_BACKEND.
  ox::Environment env = ox::ReadEnvironment();
  if (simulate) {
    if (!ox::d2xx::HasBackend("sim")) {
      std::fprintf(stderr, "Preferences: the simulated unit is not available in this build\n");
      return 2;
    }
    env.backend = "sim";
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Preferences");
  // No display name: the platform would append it to every window's caption.
  ApplyDarkLook(app);
  // The windows never wait for the unit themselves: their unit operations run on the main
  // window's worker thread.
  ox::Runtime runtime(env);

  // The simulated meter sits on the simulated unit's outputs; it outlives the windows.
  std::unique_ptr<ox::sim::SimMeter> meter;
  if (ox::sim::Bus* bus = ox::sim::BusOf(runtime.context())) {
    meter = std::make_unique<ox::sim::SimMeter>(*bus);
    std::string error;
    if (!meter->StartPty(&error)) {
      std::fprintf(stderr, "Preferences: no simulated meter: %s\n", error.c_str());
      meter.reset();
    }
  }

  // The windows go before the runtime they run on and the meter they may still talk to.
  auto forms = std::make_unique<TForms>(runtime.context(), QString::fromLocal8Bit(env.config_dir.c_str()));
  TfmMain* fmMain = forms->fmMain.get();
  // Before the start timer runs the first discovery.
  fmMain->Welcome->SetUnitSelector(device);
  if (meter) forms->fmCalibr->SetSimulatedMeterPort(QString::fromStdString(meter->PtyPath()));
  QObject::connect(fmMain, &TfmMain::Closed, &app, &QApplication::quit);

  QtBoxUi quiet(false);
  if (!screenshot.isEmpty()) {
    fmMain->SetBoxUi(&quiet);
    // Discovery has run once the start timer has read the settings.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [poll, screenshot, fmMain] {
      if (fmMain->FirstStart) return;
      poll->stop();
      const QString path = QFileInfo(screenshot).absoluteFilePath();
      QDir().mkpath(QFileInfo(path).absolutePath());
      if (!fmMain->grab().save(path)) {
        std::fprintf(stderr, "Preferences: cannot write %s\n", qPrintable(path));
        QCoreApplication::exit(1);
        return;
      }
      std::printf("%s\n", qPrintable(path));
      std::fflush(stdout);
      fmMain->close();
    });
    poll->start(50);
  }

  fmMain->show();
  const int rc = app.exec();
  forms.reset();
  return rc;
}
