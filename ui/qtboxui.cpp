/*
 * Shows an error as a modal Qt box with OK, or prints it to stderr when non-interactive.
 */
#include "ui/qtboxui.h"

#include <QMessageBox>

#include <cstdio>

void QtBoxUi::ShowErrorBox(const std::string& caption, const std::string& text) {
  if (!interactive_) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  // Blocks in a local event loop until the user closes it.
  box.exec();
}
