// Where the history database lives.
#pragma once

#include <string>

/// The database's file name, library.sqlite3.
extern const char *const HistoryFileBaseName;

/// The folder of the database, with a final "/", decided from where the settings live: beside
/// the INI file when that is in the executable's own folder (a portable install keeps everything
/// together), otherwise `xdgStateHome`/lumbrel/ (when that is absolute) or `home`/.local/state/
/// lumbrel/; "" when neither is known. Decides only: creates nothing.
std::string HistoryDirFor(const std::string &iniFileName, const std::string &executableDir,
                          const std::string &xdgStateHome, const std::string &home);

/// The database's full name for settings kept in `iniFileName`, from the running executable's
/// folder and $XDG_STATE_HOME / $HOME; the folder (and a missing parent) is created, mode 0700.
/// "" when no place is known.
std::string HistoryFileName(const std::string &iniFileName);
