// The program's command line: help, version, setting or clearing the server's password, and
// starting with the desktop session or not, which are done without a window and without touching
// a running copy of the program.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

/// Reads one secret line after showing `prompt`; nullopt at the end of the input.
using TSecretReader = std::function<std::optional<std::string>(const std::string &prompt)>;

/// What the command line needs from outside, so that tests can give their own.
struct TCommandLineIo {
    std::ostream &Out;
    std::ostream &Err;
    TSecretReader ReadSecret;
    /// The INI file that --set-password and --clear-password write.
    std::string IniFileName;
    /// The program that --autostart on starts; empty: the running executable.
    std::string Executable = {};
};

/// Handles `arguments` (argv, the program's name first). nullopt: nothing asked for, start the
/// window. Otherwise the exit status: 0 for --help, --version, a password set or cleared, the
/// play history emptied (--clear-history, see HistoryFileName; also while a copy runs) and the
/// autostart entry written or removed (see u_AutostartEntry.h; "off" without an entry is no
/// error); 1 for a password that was empty or given differently twice, a play history that could
/// not be emptied, or a settings file or autostart entry that could not be written or removed (a
/// message on Err); 2 for an unknown option, argument or --autostart value, or options that
/// exclude each other (a message on Err), with nothing done.
[[nodiscard]] std::optional<int> RunCommandLine(const std::vector<std::string> &arguments,
                                                TCommandLineIo &io);

/// Reads a line from the terminal without echo (the prompt on stderr), or from standard input
/// without a prompt when that is no terminal, so that scripts can feed it.
[[nodiscard]] std::optional<std::string> ReadSecretLine(const std::string &prompt);
