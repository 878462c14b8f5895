// The program's command line: help, version, and setting or clearing the server's password,
// which are done without a window and without touching a running copy of the program.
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
};

/// Handles `arguments` (argv, the program's name first). nullopt: nothing asked for, start the
/// window. Otherwise the exit status: 0 for --help, --version and a password set or cleared;
/// 1 for a password that was empty or given differently twice, or a settings file that could not
/// be written; 2 for an unknown option or argument (a message on Err), with nothing done.
[[nodiscard]] std::optional<int> RunCommandLine(const std::vector<std::string> &arguments,
                                                TCommandLineIo &io);

/// Reads a line from the terminal without echo (the prompt on stderr), or from standard input
/// without a prompt when that is no terminal, so that scripts can feed it.
[[nodiscard]] std::optional<std::string> ReadSecretLine(const std::string &prompt);
