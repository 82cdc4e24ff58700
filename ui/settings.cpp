#include "ui/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "ui/core/initext.h"
#include "platform/savefile.h"

namespace {

bool FolderWritable(const QString& folder) {
  // QFileInfo::isWritable ignores ACLs and read-only mounts; a real probe does not.
  QTemporaryFile probe(folder + "/.ordavex-probe-XXXXXX");
  return probe.open();
}

// A program in a system folder is an installed one, not a portable copy: even when run as root
// (the folder then writable) its settings stay in the user's folder.
bool SystemFolder(const QString& folder) {
#ifdef _WIN32
  (void)folder;
  return false;
#else
  const QString path = QDir(folder).canonicalPath() + "/";
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/opt/", "/lib/"}) {
    if (path.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
#endif
}

}  // namespace

QString PreferencesIniPath(const QString& config_dir) {
  if (!config_dir.isEmpty()) {
    QDir().mkpath(config_dir);
    return QDir(config_dir).filePath("Preferences.ini");
  }
  const QString program = QCoreApplication::applicationDirPath();
  if (!program.isEmpty() && !SystemFolder(program) && FolderWritable(program)) return QDir(program).filePath("Preferences.ini");
  const QString user = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(user);
  return QDir(user).filePath("Preferences.ini");
}

namespace {

bool HoldsPassword(const ox::app::IniText& ini) {
  auto v = ini.Value("Server", "FtpPassword");
  return v && !v->empty();
}

// The file's text, or empty text (with *error) when it cannot be read. A file that holds the FTP
// password is made readable by its owner only as soon as it is read, not first when it is written.
ox::app::IniText ReadIni(const QString& path, QString* error) {
  ox::app::IniText ini;
  std::string why;
  if (!ox::app::ReadIniFile(path.toStdString(), &ini, &why) && error) *error = QString::fromStdString(why);
  if (HoldsPassword(ini)) {
    // Others lose every right; the owner keeps what it had (a read-only file stays read-only).
    const QFileDevice::Permissions now = QFile::permissions(path);
    const QFileDevice::Permissions own =
        now & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (own != now) QFile::setPermissions(path, own);
  }
  return ini;
}

// A value as the file keeps it; a value longer than the reader takes counts as missing and is
// reported, never cut.
QString Value(const ox::app::IniText& ini, const char* section, const char* key,
              const QString& fallback, const QString& path, QString* error) {
  bool too_long = false;
  auto v = ini.Value(section, key, &too_long);
  if (too_long && error && error->isEmpty())
    *error = QString("The value of %1 in section [%2] of \"%3\" is longer than %4 bytes; it was not read.")
                 .arg(key, section, path)
                 .arg(ox::app::kMaxIniValue);
  return v ? QString::fromStdString(*v) : fallback;
}

}  // namespace

QString WebBaseAddress(const QString& path) {
  QString base = Value(ReadIni(path, nullptr), "Server", "WebBase", QString(), path, nullptr).trimmed();
  while (base.endsWith('/')) base.chop(1);
  return base;
}

ox::net::FtpAccount ReadFtpAccount(const QString& path) {
  const ox::app::IniText ini = ReadIni(path, nullptr);
  ox::net::FtpAccount account;
  account.host = Value(ini, "Server", "FtpHost", QString(), path, nullptr).trimmed().toStdString();
  account.user = Value(ini, "Server", "FtpUser", QString(), path, nullptr).toStdString();
  account.password = Value(ini, "Server", "FtpPassword", QString(), path, nullptr).toStdString();
  ProtectPreferencesIni(path);
  return account;
}

void ProtectPreferencesIni(const QString& path) {
  if (!HoldsPassword(ReadIni(path, nullptr))) return;
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

CalibrSettings ReadCalibrSettings(const QString& path, QString* error) {
  const ox::app::IniText ini = ReadIni(path, error);
  CalibrSettings s;
  s.Interface = Value(ini, "System", "Interface", "0", path, error).toInt();
  s.Address = Value(ini, "System", "Address", QString(), path, error);
  s.Points = Value(ini, "System", "Points", "200", path, error);
  return s;
}

bool WriteCalibrSettings(const QString& path, const CalibrSettings& settings, QString* error) {
  // Everything else in the file (the [Server] keys, comments, the user's own lines) is kept; a
  // file that could not be read is not rewritten, so nothing the user wrote is lost.
  QString read_error;
  ox::app::IniText ini = ReadIni(path, &read_error);
  if (!read_error.isEmpty()) {
    if (error) *error = read_error + " The settings were not saved.";
    return false;
  }
  QString refused;
  const std::pair<const char*, QString> values[] = {
      {"Interface", QString::number(settings.Interface)},
      {"Address", settings.Address},
      {"Points", settings.Points},
  };
  for (const auto& [key, value] : values) {
    if (!ini.SetValue("System", key, value.toStdString()) && refused.isEmpty())
      refused = QString("The %1 \"%2\" is longer than %3 bytes or holds a line break; \"%4\" keeps its "
                        "previous value.")
                    .arg(key, value.left(40) + (value.size() > 40 ? "..." : ""))
                    .arg(ox::app::kMaxIniValue)
                    .arg(path);
  }
  std::string why;
  const auto mode = HoldsPassword(ini) ? ox::NewFileMode::Private : ox::NewFileMode::Shared;
  if (!ox::SaveFileSafely(path.toStdString(), ini.Text(), &why, mode)) {
    if (error) *error = QString::fromStdString(why);
    return false;
  }
  ProtectPreferencesIni(path);
  if (!refused.isEmpty()) {
    if (error) *error = refused;
    return false;
  }
  return true;
}

bool ReadVerifyWrites(const QString& path) {
  const QString v = Value(ReadIni(path, nullptr), "System", "Verify", "1", path, nullptr).trimmed().toLower();
  return !(v == "0" || v == "false" || v == "no" || v == "off");
}

MeterLibraries ReadMeterLibraries(const QString& path) {
  const ox::app::IniText ini = ReadIni(path, nullptr);
  MeterLibraries m;
  m.GpibLibrary = Value(ini, "Meter", "GpibLibrary", "libgpib.so.0", path, nullptr);
  m.VisaLibrary = Value(ini, "Meter", "VisaLibrary", "libvisa.so", path, nullptr);
  return m;
}
