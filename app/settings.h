// Where Preferences.ini lives and the settings kept in it: the installation's [Server] base
// address and the calibration window's meter settings in [System].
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
  QString Points = "0";
};
// Missing keys (or a missing file) give the defaults above.
CalibrSettings ReadCalibrSettings(const QString& ini);
// Writes the three keys; a failure is not reported.
void WriteCalibrSettings(const QString& ini, const CalibrSettings& settings);

// Preferences.ini [Meter]: the GPIB and VISA libraries the calibration loads by name (an
// installation's setting; the platform's library names by default).
struct MeterLibraries {
  QString GpibLibrary;
  QString VisaLibrary;
};
MeterLibraries ReadMeterLibraries(const QString& ini);
