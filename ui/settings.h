// Where Preferences.ini lives and the settings kept in it: the installation's [Server] base
// address and FTP account, and the calibration window's meter settings in [System]. The file is
// read and written as text (ui/core/initext.h), so the user's own lines and comments stay.
#pragma once

#include <QString>

#include "platform/net/ftp.h"

// The program's folder when it is writable (a portable install), else the user's configuration
// folder. A non-empty `config_dir` names the folder instead (main hands in ORDAVEX_CONFIG_DIR:
// tests, several set-ups). The rules are applied anew at each call.
QString PreferencesIniPath(const QString& config_dir);

// The functions below read or write the Preferences.ini at `ini` (a PreferencesIniPath).
// Base address of the maker's web server ([Server] WebBase); empty means work offline.
QString WebBaseAddress(const QString& ini);

// Preferences.ini [Server] FtpHost ("name" or "name:port"), FtpUser and FtpPassword: where the
// calibration files and the serial-number register are uploaded. Empty host: no FTP server set.
// The password is only handed to the upload; nothing shows or logs it. Reading a file that
// holds a password makes it readable by its owner only.
ox::net::FtpAccount ReadFtpAccount(const QString& ini);
// Makes `ini` readable and writable by its owner only when it holds a non-empty FtpPassword;
// leaves other files as they are. Called after every write of Preferences.ini.
void ProtectPreferencesIni(const QString& ini);

// Preferences.ini [System]: the calibration window's meter interface index, its address (COM
// port, GPIB address or VISA name) and its number of points, as the file keeps them.
struct CalibrSettings {
  int Interface = 0;
  QString Address;
  QString Points = "200";  // a fresh install sweeps the window's own default
};
// Missing keys (or a missing file) give the defaults above. A file that cannot be read, or a
// value longer than the reader takes, also gives the default, and *error says so.
CalibrSettings ReadCalibrSettings(const QString& ini, QString* error = nullptr);
// Writes the three keys in place; every other line of the file stays as it was. The file is saved
// the safe way (platform/savefile.h): a link is followed, its permissions are kept, a read-only
// file is refused. A value that the reader would not take back (too long, a line break) keeps
// the file's previous value. False with *error naming the file when something was not saved.
bool WriteCalibrSettings(const QString& ini, const CalibrSettings& settings, QString* error = nullptr);

// The window whose [System] settings the main window reads at its first start and writes when it
// closes (the calibration window), seen only as these settings.
class CalibrSettingsHolder {
 public:
  virtual ~CalibrSettingsHolder() = default;
  virtual void ApplySettings(const CalibrSettings& settings) = 0;
  virtual CalibrSettings Settings() const = 0;
};

// Preferences.ini [System] Verify: whether the wizard reads back every write to the unit and
// compares it (the default); "0" (or "false", "no", "off") turns the read-back off.
bool ReadVerifyWrites(const QString& ini);

// Preferences.ini [Meter]: the GPIB and VISA libraries the calibration loads by name (an
// installation's setting; the platform's library names by default).
struct MeterLibraries {
  QString GpibLibrary;
  QString VisaLibrary;
};
MeterLibraries ReadMeterLibraries(const QString& ini);
