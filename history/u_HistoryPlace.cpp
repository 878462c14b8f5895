// Where the history database lives.
#include "history/u_HistoryPlace.h"

#include "base/u_FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

const char *const HistoryFileBaseName = "library.sqlite3";

namespace
{

std::string WithSlash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string FolderOf(const std::string &fileName)
{
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

/// Same folder, however it is spelt ("a//b/", "a/./b").
bool SameFolder(const std::string &a, const std::string &b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::path(WithSlash(a)).lexically_normal() == fs::path(WithSlash(b)).lexically_normal();
}

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string HistoryDirFor(const std::string &iniFileName, const std::string &executableDir,
                          const std::string &xdgStateHome, const std::string &home)
{
    const std::string iniDir = FolderOf(iniFileName);
    if (!executableDir.empty() && SameFolder(iniDir, executableDir))
        return WithSlash(iniDir);
    // The XDG rule: a relative $XDG_STATE_HOME is to be ignored.
    if (!xdgStateHome.empty() && xdgStateHome.front() == '/')
        return WithSlash(xdgStateHome) + "lumbrel/";
    if (!home.empty())
        return WithSlash(home) + ".local/state/lumbrel/";
    return {};
}

std::string HistoryFileName(const std::string &iniFileName)
{
    const std::string exe = ExecutablePath();
    const std::string exeDir = exe.empty() ? std::string() : FolderOf(exe);
    const std::string dir = HistoryDirFor(iniFileName, exeDir, Env("XDG_STATE_HOME"), Env("HOME"));
    if (dir.empty())
        return {};
    // Each missing folder on the way, private to the user (the history says what they watch).
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        ::mkdir(dir.substr(0, at).c_str(), 0700);
    return dir + HistoryFileBaseName;
}
