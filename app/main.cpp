// Preferences: the configuration wizard of the bias control unit.
//   --simulate          run on the simulated unit instead of the USB bus, with a simulated meter
//                       on a pseudo-terminal as the calibration window's COM port
//   --screenshot FILE   after discovery write a picture of the main window to FILE and quit
//                       (for machines without a display; boxes then go to stderr)
//   --device SELECTOR   the unit discovery opens when several are on the bus
//   --help              the options above (also the source of the manual page)
//   --version           the program's version
// Anything else that is not one of Qt's own options is refused with exit code 2.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
      "  --version           show the program's version and quit\n"
      "\n"
      "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are accepted too; any other\n"
      "option or argument is refused with exit code 2.\n"
      "\n"
      "Environment:\n"
      "  ORDAVEX_BACKEND=sim     the simulated unit, as --simulate\n"
      "  ORDAVEX_CONFIG_DIR=DIR  where Preferences.ini is kept\n"
      "  ORDAVEX_TIME_SCALE=N    every wait N times shorter (for the simulated unit)\n");
}

// Qt's own options, which QApplication takes out of the arguments (with one dash or two, the
// value as the next argument or after '=').
constexpr const char* kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                           "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                                           "session", "display", "geometry", "style", "stylesheet"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// 0: a Qt option that is not ours; 1: a Qt flag; 2: a Qt option with its value in the next argument.
int QtOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return 0;
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (const char* o : kQtValueOptions)
    if (name == o) return eq == std::string_view::npos ? 2 : 1;
  for (const char* o : kQtFlags)
    if (arg == o) return 1;
  return 0;
}

int Refuse(const std::string& what) {
  std::fprintf(stderr, "Preferences: %s (see Preferences --help)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool simulate = false;
  QString screenshot;
  std::string device;
  // Before the application: the help and the version need no display, and a refused argument
  // opens no window.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("Preferences %s\n", OX_PROJECT_VERSION);
      return 0;
    }
    if (arg == "--simulate") {
      simulate = true;
    } else if (arg == "--device" || arg == "--screenshot") {
      if (i + 1 >= argc) return Refuse(std::string(arg) + " needs a value");
      if (arg == "--device") device = argv[++i];
      else screenshot = QString::fromLocal8Bit(argv[++i]);
    } else if (arg.starts_with("--device=")) {
      device = arg.substr(9);
    } else if (arg.starts_with("--screenshot=")) {
      screenshot = QString::fromLocal8Bit(argv[i] + 13);
    } else if (const int qt = QtOption(arg)) {
      if (qt == 2 && ++i >= argc) return Refuse(std::string(arg) + " needs a value");
    } else if (arg.starts_with("-")) {
      return Refuse("unknown option " + std::string(arg));
    } else {
      return Refuse("unexpected argument " + std::string(arg));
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
