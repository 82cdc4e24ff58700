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

CalibrSettings ReadCalibrSettings() {
  QSettings ini(PreferencesIniPath(), QSettings::IniFormat);
  ini.beginGroup("System");
  CalibrSettings s;
  s.Interface = ini.value("Interface", 0).toInt();
  s.Address = ini.value("Address", QString()).toString();
  s.Points = ini.value("Points", "0").toString();
  ini.endGroup();
  return s;
}

void WriteCalibrSettings(const CalibrSettings& settings) {
  QSettings ini(PreferencesIniPath(), QSettings::IniFormat);
  ini.beginGroup("System");
  ini.setValue("Interface", settings.Interface);
  ini.setValue("Address", settings.Address);
  ini.setValue("Points", settings.Points);
  ini.endGroup();
  ini.sync();
}
