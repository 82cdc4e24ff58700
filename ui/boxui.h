// Where the program's error boxes go: a modal box without an owner (QtBoxUi), or what tests and
// picture runs put in its place. Windows decide what the user sees; the layers below hand them
// Results (platform/result.h) and never show anything themselves.
#pragma once

#include <string>

class BoxUi {
 public:
  virtual ~BoxUi() = default;
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
};
