#include "app/sendchecks.h"

#include "ui/numberedit.h"
#include "ui/pagehost.h"
#include "ui/settings.h"

void AddWriteChecks(ox::app::SendHooks& hooks, PageHost& host) {
  hooks.report = [&host](const ox::Result<>& failure) { host.ReportResult(failure); };
  hooks.verify = ReadVerifyWrites(host.PreferencesIni());
  hooks.separator = DecimalSeparator();
}
