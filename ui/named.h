// Controls get their names as Qt objectName, so tests and EnabledAll find them by name.
#pragma once

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}
