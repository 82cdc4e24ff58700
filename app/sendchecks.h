// The part of a write's hooks that every window sending the document shares: failures of the
// unit's read-back (or a record it cannot take) go to a box, the read-back follows
// Preferences.ini [System] Verify, and numbers in the box use the locale's separator.
#pragma once

#include "app/core/prefdoc.h"

class PageHost;

void AddWriteChecks(ox::app::SendHooks& hooks, PageHost& host);
