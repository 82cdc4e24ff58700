#include "ui/look.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

void ApplyDarkLook(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor window(45, 48, 53), base(30, 32, 36), text(230, 230, 230), accent(42, 130, 218);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(58, 62, 68));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  const QColor off(120, 120, 120);
  p.setColor(QPalette::Disabled, QPalette::WindowText, off);
  p.setColor(QPalette::Disabled, QPalette::Text, off);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, off);
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(50, 53, 58));
  app.setPalette(p);
  // The windows were laid out for an 8-point sans font of 11 pixels; a larger default font would
  // push captions and the discovery report out of the windows' sizes.
  QFont font = QApplication::font();
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixels);
  app.setFont(font);
}
