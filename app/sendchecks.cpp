/*
 * Builds write options from Preferences.ini and the locale; ReportWrite keeps a failure worth
 * telling and returns whether the write succeeded.
 */
#include "app/sendchecks.h"

#include "ui/core/unitjob.h"
#include "ui/numberedit.h"
#include "ui/pagehost.h"
#include "ui/settings.h"

ox::ops::WriteOptions WriteOptionsOf(PageHost& host) {
  ox::ops::WriteOptions o;
  o.verify = ReadVerifyWrites(host.PreferencesIni());
  o.separator = DecimalSeparator();
  return o;
}

bool ReportWrite(ox::ui::UnitJob& job, const ox::Result<>& r) {
  if (ox::ops::Tell(r)) job.Report(r);
  return r.ok();
}
