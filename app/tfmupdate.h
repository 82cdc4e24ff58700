// Firmware update window: a modal tool window; its content comes with the bootloader client.
#pragma once

#include <QDialog>

class TfmUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit TfmUpdate(QWidget* parent = nullptr);
};
