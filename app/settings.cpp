#include "app/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool FolderWritable(const QString& folder) {
  // QFileInfo::isWritable ignores ACLs and read-only mounts; a real probe does not.
  QTemporaryFile probe(folder + "/.ordavex-probe-XXXXXX");
  return probe.open();
}

}  // namespace

QString PreferencesIniPath() {
  const QString over = qEnvironmentVariable("ORDAVEX_CONFIG_DIR");
  if (!over.isEmpty()) {
    QDir().mkpath(over);
    return QDir(over).filePath("Preferences.ini");
  }
  const QString program = QCoreApplication::applicationDirPath();
  if (!program.isEmpty() && FolderWritable(program)) return QDir(program).filePath("Preferences.ini");
  const QString user = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(user);
  return QDir(user).filePath("Preferences.ini");
}

QString WebBaseAddress() {
  QSettings ini(PreferencesIniPath(), QSettings::IniFormat);
  QString base = ini.value("Server/WebBase").toString().trimmed();
  while (base.endsWith('/')) base.chop(1);
  return base;
}
