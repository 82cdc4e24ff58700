/*
 * Reads and writes Preferences.ini: where it lives, the web base, the FTP account, the [System]
 * calibration settings and the [Meter] library names. Each function opens its own QSettings on the
 * given path, and reading the account or writing settings narrows the file's permissions when a
 * password is stored.
 */
#include "app/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// An explicit folder wins and is created; otherwise the program's folder when a probe file can be
// made there, else the per-user config folder, created if missing.
QString PreferencesIniPath(const QString& config_dir) {
  if (!config_dir.isEmpty()) {
    QDir().mkpath(config_dir);
    return QDir(config_dir).filePath("Preferences.ini");
  }
  const QString program = QCoreApplication::applicationDirPath();
  if (!program.isEmpty() && FolderWritable(program)) return QDir(program).filePath("Preferences.ini");
  const QString user = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(user);
  return QDir(user).filePath("Preferences.ini");
}

QString WebBaseAddress(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  QString base = ini.value("Server/WebBase").toString().trimmed();
  while (base.endsWith('/')) base.chop(1);
  return base;
}

ox::net::FtpAccount ReadFtpAccount(const QString& path) {
  ox::net::FtpAccount account;
  {
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup("Server");
    account.host = ini.value("FtpHost").toString().trimmed().toStdString();
    account.user = ini.value("FtpUser").toString().toStdString();
    account.password = ini.value("FtpPassword").toString().toStdString();
    ini.endGroup();
  }
  ProtectPreferencesIni(path);
  return account;
}

void ProtectPreferencesIni(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  // Only a stored password makes the file owner read/write only; with none its permissions stay as
  // they were.
  if (ini.value("Server/FtpPassword").toString().isEmpty()) return;
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

CalibrSettings ReadCalibrSettings(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  ini.beginGroup("System");
  CalibrSettings s;
  // Missing keys give Interface 0, an empty Address and Points "0".
  s.Interface = ini.value("Interface", 0).toInt();
  s.Address = ini.value("Address", QString()).toString();
  s.Points = ini.value("Points", "0").toString();
  ini.endGroup();
  return s;
}

void WriteCalibrSettings(const QString& path, const CalibrSettings& settings) {
  QSettings ini(path, QSettings::IniFormat);
  ini.beginGroup("System");
  ini.setValue("Interface", settings.Interface);
  ini.setValue("Address", settings.Address);
  ini.setValue("Points", settings.Points);
  ini.endGroup();
  // Flushed first, so the permissions apply to the file as written.
  ini.sync();
  ProtectPreferencesIni(path);
}

MeterLibraries ReadMeterLibraries(const QString& path) {
  QSettings ini(path, QSettings::IniFormat);
  ini.beginGroup("Meter");
  MeterLibraries m;
  m.GpibLibrary = ini.value("GpibLibrary", "libgpib.so.0").toString();
  m.VisaLibrary = ini.value("VisaLibrary", "libvisa.so").toString();
  ini.endGroup();
  return m;
}
