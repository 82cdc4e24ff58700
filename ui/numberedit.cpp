/*
 * Gives numtext's calls a one-character separator from the locale, and shows an edit's text from
 * its start.
 */
#include "ui/numberedit.h"

#include <QLineEdit>
#include <QLocale>

char DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

void ShowNumber(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setCursorPosition(0);
}
