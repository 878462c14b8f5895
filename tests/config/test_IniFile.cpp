// The INI layer: reading rules, write order and the safe whole-file write.
#include "config/u_IniFile.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace
{

TEST(IniFileRead, StringsFollowPrivateProfileRules)
{
    TTempDir dir;
    const std::string name = dir.Write("a.ini", "[Settings]\r\n"
                                                "Color=red\r\n"
                                                "Empty=\r\n"
                                                " Spaced = keeps its spaces \r\n"
                                                "\r\n"
                                                "; a comment=not a key\r\n"
                                                "no equals sign here\r\n"
                                                "[CSS]\r\n"
                                                "1=\tfont-size: 10pt;\r\n");
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Settings", "Color", "d"), "red");
    EXPECT_EQ(ini.ReadString("SETTINGS", "color", "d"), "red");
    EXPECT_EQ(ini.ReadString("Settings", "Empty", "d"), "");
    EXPECT_EQ(ini.ReadString("Settings", "Spaced", "d"), " keeps its spaces ");
    EXPECT_EQ(ini.ReadString("Settings", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Nowhere", "Color", "d"), "d");
    EXPECT_EQ(ini.ReadString("Settings", "; a comment", "d"), "d");
    EXPECT_EQ(ini.ReadString("CSS", "1", "d"), "\tfont-size: 10pt;");
    EXPECT_EQ(TIniFile(dir.File("missing.ini")).ReadString("Settings", "Color", "d"), "d");
}

TEST(IniFileRead, DuplicateSectionsAndKeysReadTheFirst)
{
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", "[S]\nk=1\nk=2\n[T]\nx=0\n[s]\nk=3\nj=4\n"));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "j", ""), "4");
}

TEST(IniFileRead, LongValuesAreCut)
{
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", "[S]\nk=" + std::string(5000, 'v') + "\n"));
    EXPECT_EQ(ini.ReadString("S", "k", ""), std::string(TIniFile::MaxValueLength, 'v'));
}

TEST(IniFileRead, IntegersAndBooleans)
{
    struct TCase {
        const char *Text;
        int32_t Expected; // with default 80
    };
    const TCase cases[] = {
        {"8080", 8080},    {"0x1F90", 8080}, {"0X1f90", 8080}, {"$1F90", 8080}, {"-5", -5},
        {"+7", 7},         {" 12 ", 12},     {"0x", 80},       {"$", 80},       {"", 80},
        {"abc", 80},       {"12abc", 80},    {"1F90", 80},     {"0x-1", 80},    {"99999999999", 80},
        {"$FFFFFFFF", -1}, {"0", 0},         {"--1", 80},      {"+-1", 80},     {"0x123456789", 80},
    };
    for (const TCase &c : cases) {
        TTempDir dir;
        const TIniFile ini(dir.Write("a.ini", std::string("[S]\nk=") + c.Text + "\n"));
        EXPECT_EQ(ini.ReadInteger("S", "k", 80), c.Expected) << "value \"" << c.Text << '"';
    }

    TTempDir dir;
    const TIniFile ini(dir.Write("b.ini", "[S]\none=1\nzero=0\nword=yes\ntwo=2\n"));
    EXPECT_TRUE(ini.ReadBool("S", "one", false));
    EXPECT_TRUE(ini.ReadBool("S", "two", false));
    EXPECT_FALSE(ini.ReadBool("S", "zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "word", true));
    EXPECT_FALSE(ini.ReadBool("S", "word", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST(IniFileRead, BinaryGarbageLoadsWithoutHarm)
{
    std::string garbage;
    for (int i = 0; i < 70000; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    garbage += "\n[S]\nk=v\n[";
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", garbage));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
}

TEST(IniFileWrite, NewSectionsAndKeysGoToTheEnd)
{
    TTempDir dir;
    TIniFile ini(dir.Write("a.ini", "[A]\nx=1\n[B]\ny=2\n"));
    ini.WriteString("a", "z", "3");
    ini.WriteString("C", "w", "4");
    ini.WriteInteger("B", "Y", -12);
    ini.WriteBool("C", "t", true);
    ini.WriteBool("C", "f", false);
    ini.WriteString("C", "broken", "two\r\nlines");
    EXPECT_EQ(ini.Text(), "[A]\nx=1\nz=3\n[B]\ny=-12\n[C]\nw=4\nt=1\nf=0\nbroken=two  lines\n");
    ini.UpdateFile();
    EXPECT_EQ(TTempDir::Read(ini.FileName()), ini.Text());
}

TEST(IniFileWrite, FailedWriteRaisesAndLeavesTheOldFileWhole)
{
    TTempDir dir;
    const std::string old = "[S]\nk=old\n";
    const std::string name = dir.Write("a.ini", old);
    TIniFile ini(name, false);
    ini.WriteString("S", "k", std::string(100000, 'n'));

    // A file-size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + name);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(TTempDir::Read(name), old);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(IniFileWrite, MissingDirectoryRaises)
{
    TTempDir dir;
    TIniFile ini(dir.File("no/such/dir/a.ini"), false);
    ini.WriteString("S", "k", "v");
    EXPECT_THROW(
        {
            try {
                ini.UpdateFile();
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()),
                          "Unable to write to " + dir.File("no/such/dir/a.ini"));
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
