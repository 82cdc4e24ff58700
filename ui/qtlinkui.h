// The link layer's error box as a Qt message box (no owner window, caption "Error", OK).
#pragma once

#include "protocol/link.h"

class QtLinkUi final : public ox::protocol::LinkUi {
 public:
  // Without a user to press OK (offscreen picture runs) the box goes to stderr instead.
  explicit QtLinkUi(bool interactive = true) : interactive_(interactive) {}
  void ShowErrorBox(const std::string& caption, const std::string& text) override;

 private:
  bool interactive_;
};
