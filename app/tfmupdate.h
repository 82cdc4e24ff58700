// Firmware update window: a modal tool window; its content comes with the bootloader client.
#pragma once

#include <QDialog>

class TfmUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit TfmUpdate(QWidget* parent = nullptr);

 public slots:
  // Opens the window modally for the main window's "Update Firmware" (tag 0, from the maker's
  // server) or "Update Firmware from PC" (tag 1); the tag is kept as the window's "Tag".
  void Execute(int tag);
};
