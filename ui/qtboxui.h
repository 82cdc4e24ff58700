// The program's error box as a Qt message box (no owner window, OK).
#pragma once

#include "ui/boxui.h"

class QtBoxUi final : public BoxUi {
 public:
  // Without a user to press OK (offscreen picture runs) the box goes to stderr instead.
  explicit QtBoxUi(bool interactive = true) : interactive_(interactive) {}
  void ShowErrorBox(const std::string& caption, const std::string& text) override;

 private:
  bool interactive_;
};
