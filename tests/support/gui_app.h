// What the window tests share: one QApplication per process, a simulated runtime, a bounded run
// of the application's events (the windows' unit operations end on the window's thread), and a
// BoxUi that keeps the boxes' texts. Header only; for tests that link Qt Widgets and the
// simulator.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

#include "ui/look.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "ui/boxui.h"
#include "protocol/link.h"

namespace ox::test {

// The process's application, made on first use with `name` as its program name; `dark_look`
// gives it the program's own look (fonts and colours), as main() does.
inline QApplication& TestApp(const char* name, bool dark_look) {
  static int argc = 1;
  static std::string program;
  static char* argv[] = {nullptr, nullptr};
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  program = name;
  argv[0] = program.data();
  auto* app = new QApplication(argc, argv);
  if (dark_look) ApplyDarkLook(*app);
  return *app;
}

// The simulated bus on the clock the environment asks for (ORDAVEX_TIME_SCALE).
inline std::unique_ptr<Runtime> SimRuntime() {
  Environment env = ReadEnvironment();
  env.backend = "sim";
  auto runtime = std::make_unique<Runtime>(env);
  return runtime;
}

// Runs the application's events until `done()` holds or `real_ms` real milliseconds have passed;
// what done() says at the end.
template <class Done>
bool RunEventsUntil(Done done, int real_ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < real_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// The texts of the error boxes the windows would have shown.
struct BoxTexts final : BoxUi {
  std::vector<std::string> texts;
  void ShowErrorBox(const std::string&, const std::string& text) override { texts.push_back(text); }
};

}  // namespace ox::test
