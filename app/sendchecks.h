// What every window sending the document shares: the write options (the read-back follows
// Preferences.ini [System] Verify, numbers in a report use the locale's separator) and how a
// write's failure reaches the user (a box, except for a link that did not take a frame).
#pragma once

#include "ops/writes.h"
#include "platform/result.h"

class PageHost;
namespace ox::ui {
struct UnitJob;
}

ox::ops::WriteOptions WriteOptionsOf(PageHost& host);
// Keeps a failure the user must hear of (ox::ops::Tell) for the boxes the window shows when the
// operation has ended; true when the write succeeded.
bool ReportWrite(ox::ui::UnitJob& job, const ox::Result<>& r);
