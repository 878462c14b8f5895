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
    /// The single-instance name that --address asks; empty: the running executable's.
    std::string InstanceName = {};
};

/// How long --address waits for the running copy to answer: only a copy that hangs reaches it.
inline constexpr int AddressAnswerLimitMs = 10000;

/// Handles `arguments` (argv, the program's name first). --config-dir <dir> makes `dir` the
/// settings' directory (SetDataDir) and `io.IniFileName` the INI file in it, for what follows
/// and for the window. nullopt: nothing else asked for, start the window. Otherwise the exit
/// status: 0 for --help, --version, a password set or cleared, the play history emptied
/// (--clear-history, see HistoryFileName; also while a copy runs), the autostart entry written
/// or removed (see u_AutostartEntry.h; "off" without an entry is no error) and the remote's
/// addresses printed by --address, one a line on Out; 1 for a password that was empty or given
/// differently twice, a play history that could not be emptied, a settings file or autostart
/// entry that could not be written or removed, or --address when no copy runs ("lumbrel is not
/// running") or its server is not active (a message on Err); 2 for an unknown option, argument,
/// --autostart or --config-dir value, or options that exclude each other (a message on Err),
/// with nothing done.
[[nodiscard]] std::optional<int> RunCommandLine(const std::vector<std::string> &arguments,
                                                TCommandLineIo &io);

/// Reads a line from the terminal without echo (the prompt on stderr), or from standard input
/// without a prompt when that is no terminal, so that scripts can feed it.
[[nodiscard]] std::optional<std::string> ReadSecretLine(const std::string &prompt);
