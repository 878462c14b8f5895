// Where library.sqlite3 lives: beside a portable install's INI file, else in the XDG state folder.
#include "base/u_FileSystem.h"
#include "history/u_HistoryPlace.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

struct TPlaceCase {
    const char *Ini;
    const char *ExecutableDir;
    const char *XdgStateHome;
    const char *Home;
    const char *Expected;
};

TEST(HistoryPlace, FolderFollowsTheIniFileOrTheStateFolder)
{
    const TPlaceCase cases[] = {
        // portable: the INI file beside the executable
        {"/opt/lumbrel/lumbrel.ini", "/opt/lumbrel/", "/s", "/home/u", "/opt/lumbrel/"},
        {"/opt/lumbrel/lumbrel.ini", "/opt/lumbrel", "/s", "/home/u", "/opt/lumbrel/"},
        {"/opt//lumbrel/lumbrel.ini", "/opt/lumbrel/", "", "", "/opt//lumbrel/"},
        // installed: the INI file in ~/.config, the history among the state
        {"/home/u/.config/lumbrel/lumbrel.ini", "/usr/bin/", "/s", "/home/u", "/s/lumbrel/"},
        {"/home/u/.config/lumbrel/lumbrel.ini", "/usr/bin/", "/s/", "/home/u", "/s/lumbrel/"},
        {"/home/u/.config/lumbrel/lumbrel.ini", "/usr/bin/", "", "/home/u",
         "/home/u/.local/state/lumbrel/"},
        // a relative $XDG_STATE_HOME does not count
        {"/home/u/.config/lumbrel/lumbrel.ini", "/usr/bin/", "state", "/home/u/",
         "/home/u/.local/state/lumbrel/"},
        {"/home/u/.config/lumbrel/lumbrel.ini", "/usr/bin/", "", "", ""},
        // a folder whose name only begins like the executable's is another folder
        {"/opt/lumbrel2/lumbrel.ini", "/opt/lumbrel/", "/s", "/home/u", "/s/lumbrel/"},
        {"/opt/lumbrel/lumbrel.ini", "", "/s", "/home/u", "/s/lumbrel/"},
    };
    for (const TPlaceCase &c : cases)
        EXPECT_EQ(HistoryDirFor(c.Ini, c.ExecutableDir, c.XdgStateHome, c.Home), c.Expected)
            << c.Ini << " with the executable in " << c.ExecutableDir << ", state "
            << c.XdgStateHome << ", home " << c.Home;
}

TEST(HistoryPlace, StateFolderIsCreatedPrivate)
{
    TTempDir dir;
    const std::string state = dir.File("state");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    const std::string name = HistoryFileName(dir.File("config/lumbrel.ini"));
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(name, state + "/lumbrel/library.sqlite3");
    struct stat st {
    };
    ASSERT_EQ(::stat((state + "/lumbrel").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HistoryPlace, PortableInstallKeepsItBesideTheIniFile)
{
    const std::string exe = ExecutablePath();
    const std::string exeDir = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(HistoryFileName(exeDir + "lumbrel.ini"), exeDir + "library.sqlite3");
}

} // namespace
