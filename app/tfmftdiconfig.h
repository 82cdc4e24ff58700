// Base configuration and test window: a modal tool window for production staff; its content
// comes with the production tools.
#pragma once

#include <QDialog>

class TfmFTDIConfig : public QDialog {
  Q_OBJECT

 public:
  explicit TfmFTDIConfig(QWidget* parent = nullptr);
};
