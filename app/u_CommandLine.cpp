// The command line; see u_CommandLine.h.
#include "app/u_CommandLine.h"

#include "app/u_AutostartEntry.h"
#include "app/u_PrevInstance.h"
#include "base/u_FileSystem.h"
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "history/u_HistoryPlace.h"
#include "history/u_PlayHistory.h"
#include "web/u_AccessControl.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#ifndef LUMBREL_VERSION
#error "LUMBREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace
{

/// Clears a string's bytes before it goes: the password stays in memory no longer than needed.
struct TWiped {
    std::string Text;
    ~TWiped() { sodium_memzero(Text.data(), Text.size()); }
};

/// Forgets every position and mark, and the search index. A running copy keeps its own
/// connection (its index sees the clear at its next pass); SQLite lets both write, so the
/// database is emptied all the same.
int ClearHistory(TCommandLineIo &io)
{
    // `true` stands where the window passes the Remember setting, so the clear works whatever that
    // setting says. The database is found from the INI file's name, which is why --config-dir has
    // to be applied before this runs.
    TPlayHistory history({HistoryFileName(io.IniFileName), true});
    history.Clear();
    // Long enough for a database that a running copy is writing to at that moment.
    if (!history.Flush(std::chrono::seconds(30))) {
        io.Err << "lumbrel: the play history could not be cleared in time\n";
        return 1;
    }
    // A flush that ends in time is not yet success: a history left without its memory has a reason
    // in Problem(), and that becomes the message and exit status 1.
    if (!history.HasMemory()) {
        io.Err << "lumbrel: " << history.Problem() << '\n';
        return 1;
    }
    io.Out << "The play history is cleared.\n";
    return 0;
}

// Asks twice and opens the settings only once both answers agree, so each early return leaves the
// INI file as it was.
int SetPassword(TCommandLineIo &io)
{
    // The end of the input and an empty line both become the empty string here and are refused
    // alike; taking a password away is ClearPassword's work.
    TWiped first{io.ReadSecret("New password: ").value_or("")};
    if (first.Text.empty()) {
        io.Err << "lumbrel: no password given; nothing was changed.\n";
        return 1;
    }
    // Input that ends after one line, such as a script feeding only "abc", gives nullopt here and
    // is reported as two differing passwords.
    const std::optional<std::string> again = io.ReadSecret("Repeat the password: ");
    TWiped second{again.value_or("")};
    if (!again || second.Text != first.Text) {
        io.Err << "lumbrel: the two passwords differ; nothing was changed.\n";
        return 1;
    }
    // An exception from here on, such as a failed save, is turned into a message and exit status 1
    // by RunCommandLine.
    TSettings settings(io.IniFileName);
    settings.Access.PasswordHash = HashPassword(first.Text);
    settings.Save();
    io.Out << "The password is set in " << io.IniFileName
           << ". It takes effect when the web server is activated next.\n";
    return 0;
}

// Does not look whether a password was set: clearing twice gives the same message and status 0
// both times.
int ClearPassword(TCommandLineIo &io)
{
    TSettings settings(io.IniFileName);
    settings.Access.PasswordHash.clear();
    settings.Save();
    io.Out << "The password is removed from " << io.IniFileName
           << ". It takes effect when the web server is activated next.\n";
    return 0;
}

int Autostart(bool on, TCommandLineIo &io)
{
    // Resolved before the choice, so that "on" and "off" act on the same file, and a missing
    // folder setting throws before anything is written or removed.
    const std::string entry = AutostartEntryFileName();
    if (on) {
        const std::string executable = io.Executable.empty() ? ExecutablePath() : io.Executable;
        WriteAutostartEntry(entry, executable);
        io.Out << "Lumbrel now starts with the desktop session: " << entry << " runs " << executable
               << ".\n";
    } else if (RemoveAutostartEntry(entry)) {
        io.Out << "Lumbrel no longer starts with the desktop session: " << entry
               << " is removed.\n";
    } else {
        io.Out << "Lumbrel does not start with the desktop session: there is no " << entry << ".\n";
    }
    return 0;
}

int Address(TCommandLineIo &io)
{
    // The local socket wants an application object; the window's comes later, if at all.
    static int argc = 1;
    // Qt takes argc by reference and goes on using argv, so both must outlive the application
    // object; static storage sees to that. The name is an array because argv needs writable
    // characters, which a literal does not give.
    static char name[] = "lumbrel";
    static char *argv[] = {name, nullptr};
    // A process may hold only one application object, so one is made only when none exists, and it
    // goes again when this function returns.
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app.emplace(argc, argv);
    const std::string instance =
        io.InstanceName.empty() ? TPrevInstance::CurrentInstanceName() : io.InstanceName;
    const std::optional<std::vector<std::string>> addresses =
        TPrevInstance::AskAddresses(instance, AddressAnswerLimitMs);
    // No value and an empty list mean different things: without a value no copy answered, while an
    // empty list came from a copy whose server is not active.
    if (!addresses) {
        io.Err << "lumbrel is not running\n";
        return 1;
    }
    if (addresses->empty()) {
        io.Err << "lumbrel runs, but its web server is not active: press \"Activate\" in its "
                  "window.\n";
        return 1;
    }
    for (const std::string &address : *addresses)
        io.Out << address << '\n';
    return 0;
}

} // namespace

// Works in stages: parse, refuse what does not fit, answer --help and --version, apply
// --config-dir, then run the one action asked for. The actions return their own exit status, and
// what they throw is caught at the end and becomes status 1.
std::optional<int> RunCommandLine(const std::vector<std::string> &arguments, TCommandLineIo &io)
{
    QStringList list;
    for (const std::string &argument : arguments)
        list << QString::fromLocal8Bit(argument.c_str());
    // The parser takes the first entry for the program's name and wants at least that one, so an
    // empty argv gets a name here.
    if (list.isEmpty())
        list << QStringLiteral("lumbrel");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lumbrel: a video player driven from web browsers. Without options it opens its window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption setPassword(
        QStringLiteral("set-password"),
        QStringLiteral("Ask twice for the password that the web server will require (HTTP Basic, "
                       "any user name), store its hash in lumbrel.ini and exit."));
    const QCommandLineOption clearPassword(
        QStringLiteral("clear-password"),
        QStringLiteral("Remove the web server's password from lumbrel.ini and exit."));
    const QCommandLineOption autostart(
        QStringLiteral("autostart"),
        QStringLiteral("on: start this program with the desktop session (an XDG autostart entry "
                       "in ~/.config/autostart/); off: no longer. Then exit."),
        QStringLiteral("on|off"));
    const QCommandLineOption clearHistory(
        QStringLiteral("clear-history"),
        QStringLiteral("Forget where every file was left and which were watched, and the search "
                       "index's names, then exit."));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Print the phone remote's addresses of the running copy and exit; exit "
                       "status 1 when no copy runs or its web server is not active."));
    const QCommandLineOption configDir(
        QStringLiteral("config-dir"),
        QStringLiteral("Keep lumbrel.ini and the playlist in <dir> (made when missing) instead of "
                       "beside the executable or in ~/.config/lumbrel/; also for the options "
                       "above."),
        QStringLiteral("dir"));
    // The help text lists the options in this order, and the description of --config-dir speaks of
    // "the options above", so it has to stay last.
    parser.addOptions(
        {help, version, setPassword, clearPassword, autostart, clearHistory, address, configDir});

    try {
        // parse() only returns false on an error, where process() would print and end the program
        // itself; this way the message goes to io.Err and the status to the caller.
        if (!parser.parse(list)) {
            io.Err << "lumbrel: " << parser.errorText().toStdString()
                   << "\nTry 'lumbrel --help' for the options.\n";
            return 2;
        }
        // No option takes a second value, so in "--autostart on off" the "off" is left over and
        // refused here.
        if (!parser.positionalArguments().isEmpty()) {
            io.Err << "lumbrel: unexpected argument '"
                   << parser.positionalArguments().first().toStdString()
                   << "'.\nTry 'lumbrel --help' for the options.\n";
            return 2;
        }
        // Tested before the exclusion check and before any action: "--help --set-password" shows
        // the help, returns 0 and asks for nothing.
        if (parser.isSet(help)) {
            // Without an application object Qt does not know the program's name.
            io.Out << parser.helpText()
                          .replace(QStringLiteral("<executable_name>"), QStringLiteral("lumbrel"))
                          .toStdString();
            return 0;
        }
        if (parser.isSet(version)) {
            io.Out << "lumbrel " << LUMBREL_VERSION << '\n';
            return 0;
        }
        // Each isSet() adds 0 or 1, so "--set-password --address" makes 2 and is refused, while
        // the same option given twice still counts once. --config-dir is left out because it may
        // accompany any of them.
        if (parser.isSet(setPassword) + parser.isSet(clearPassword) + parser.isSet(autostart) +
                parser.isSet(clearHistory) + parser.isSet(address) >
            1) {
            io.Err << "lumbrel: --set-password, --clear-password, --autostart, --clear-history and "
                      "--address "
                      "exclude each other.\n";
            return 2;
        }
        // Has to come before the actions, which take their files from io.IniFileName. Without an
        // action the directory stays set for the window that follows.
        if (parser.isSet(configDir)) {
            const QStringList values = parser.values(configDir);
            // A set option has at least one value, since the parser refuses a missing one, so
            // last() is valid. "--config-dir=" gives an empty value and is refused.
            if (values.size() > 1 || values.last().isEmpty()) {
                io.Err << "lumbrel: --config-dir takes one directory.\n"
                          "Try 'lumbrel --help' for the options.\n";
                return 2;
            }
            // Made absolute against the current directory: "cfg" given in /tmp becomes /tmp/cfg
            // and no longer depends on the working directory.
            SetDataDir(std::filesystem::absolute(values.last().toStdString()).string());
            io.IniFileName = DataDir() + const_General::IniFileName;
        }
        // At most one of the five actions is set by now, so the order of these tests does not
        // matter.
        if (parser.isSet(address))
            return Address(io);
        if (parser.isSet(autostart)) {
            const QStringList values = parser.values(autostart);
            const QString value = values.last();
            // The comparison is exact, so "On" is refused, and so is the option given twice, even
            // with the same value; the message names the last one.
            if (values.size() > 1 ||
                (value != QLatin1String("on") && value != QLatin1String("off"))) {
                io.Err << "lumbrel: --autostart takes on or off, not '" << value.toStdString()
                       << "'.\nTry 'lumbrel --help' for the options.\n";
                return 2;
            }
            return Autostart(value == QLatin1String("on"), io);
        }
        if (parser.isSet(setPassword))
            return SetPassword(io);
        if (parser.isSet(clearPassword))
            return ClearPassword(io);
        if (parser.isSet(clearHistory))
            return ClearHistory(io);
    } catch (const std::exception &e) {
        io.Err << "lumbrel: " << e.what() << '\n';
        return 1;
    }
    return std::nullopt;
}

std::optional<std::string> ReadSecretLine(const std::string &prompt)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios old{};
    // Set only once `old` holds the terminal's real settings, so that the zeroed structure is
    // never written back.
    bool quiet = false;
    if (terminal) {
        std::cerr << prompt << std::flush;
        if (::tcgetattr(STDIN_FILENO, &old) == 0) {
            quiet = true;
            // Changed in a copy, so that the other flags stay as they are and `old` can be
            // restored unchanged.
            termios noEcho = old;
            noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Enter is still echoed with ECHO off, so that the next output begins on a new line.
            noEcho.c_lflag |= ECHONL;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
        }
    }
    std::string line;
    // The result is kept until the terminal is restored; returning at once at the end of the input
    // would leave the user's shell without echo.
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!read)
        return std::nullopt;
    // getline() removes only the "\n", so a line fed with "\r\n" endings would otherwise carry the
    // "\r" into the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
