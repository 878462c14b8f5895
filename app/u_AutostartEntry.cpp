// The XDG autostart entry; see u_AutostartEntry.h.
#include "app/u_AutostartEntry.h"

#include "base/u_FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// The Exec key's reserved characters, and "%" that starts a field code: a path with one of them
/// goes in double quotes.
constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`%";

/// Creates `dir` and its missing parents, each 0700 as the XDG base directories ask.
bool MakeDirs(const std::string &dir)
{
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {
    };
    return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string AutostartEntryFileName()
{
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.config";
    else
        throw std::runtime_error(
            "Neither XDG_CONFIG_HOME nor HOME is set, so there is no autostart folder");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/autostart/lumbrel.desktop";
}

std::string AutostartEntryText(const std::string &executable)
{
    bool plain = !executable.empty() && executable.front() == '/';
    for (const char c : executable)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            plain = false;
    if (!plain)
        throw std::runtime_error("The program's path cannot be written in a desktop entry: " +
                                 executable);
    std::string exec;
    if (executable.find_first_of(Reserved) == std::string::npos) {
        exec = executable;
    } else {
        // Inside the quotes ", `, $ and \ take a backslash; "%" is the field codes' escape.
        exec = "\"";
        for (const char c : executable) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                exec += '\\';
            if (c == '%')
                exec += '%';
            exec += c;
        }
        exec += '"';
    }
    // The value itself is a string as well, in which a backslash is written twice.
    std::string value;
    for (const char c : exec) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumbrel\n"
           "Comment=Starts Lumbrel with the desktop session (lumbrel --autostart off removes "
           "this)\n"
           "Exec=" +
           value +
           "\n"
           "Icon=lumbrel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void WriteAutostartEntry(const std::string &fileName, const std::string &executable)
{
    const std::string text = AutostartEntryText(executable);
    if (!MakeDirs(fileName.substr(0, fileName.rfind('/'))))
        throw std::runtime_error("Unable to write to " + fileName);
    WriteFileAtomically(fileName, text);
}

bool RemoveAutostartEntry(const std::string &fileName)
{
    if (unlink(fileName.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw std::runtime_error("Unable to remove " + fileName);
}
