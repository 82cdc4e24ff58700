// Preferences: the configuration wizard of the bias control unit.
//   --simulate          run on the simulated unit instead of the USB bus
//   --screenshot FILE   after discovery write a picture of the main window to FILE and quit
//                       (for machines without a display; boxes then go to stderr)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/forms.h"
#include "app/look.h"
#include "app/qtlinkui.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/d2xx.h"

int main(int argc, char** argv) {
  bool simulate = false;
  QString screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--simulate") == 0) {
      simulate = true;
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = QString::fromLocal8Bit(argv[++i]);
    }
  }
  // The bus must be chosen before the first bridge call.
  if (simulate && !ox::d2xx::SelectBackend("sim")) {
    std::fprintf(stderr, "Preferences: the simulated unit is not available in this build\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Preferences");
  // No display name: the platform would append it to every window's caption.
  ApplyDarkLook(app);
  // Downloads still pump through the process hook.
  ox::SetEventPump([] { QCoreApplication::processEvents(); });
  const ox::Context ctx{&ox::clock(), ox::d2xx::Bridge(ox::d2xx::ActiveBackend()),
                        [] { QCoreApplication::processEvents(); }};

  CreateForms(ctx);
  QObject::connect(fmMain, &TfmMain::Closed, &app, &QApplication::quit);

  QtLinkUi quiet(false);
  if (!screenshot.isEmpty()) {
    fmMain->SetLinkUi(&quiet);
    // Discovery has run once the start timer has read the settings.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [poll, screenshot] {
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
  ox::SetEventPump(nullptr);
  DestroyForms();
  return rc;
}
