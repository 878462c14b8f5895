// Saving the settings when the INI file's directory stops taking writes after the load: the save
// raises "Unable to write to <file>", the old file stays whole byte for byte, nothing is left
// beside it, and once the fault is gone the next save writes the new values. The tests run as
// root, which writes through any permission bits, so the faults are made in other ways.
// Also a hand-edited file whose counts would make a load and save run for hours, and files the
// load cannot make sense of: they are kept beside the first save, never written over when they
// are no regular file, and a byte-order mark does not hide the settings behind it.
#include "config/u_IniFile.h"
#include "config/u_Settings.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

/// A way to make the directory refuse the save, and the way back.
struct TFault {
    const char *Name;
    std::function<void(const fs::path &dir)> Make;
    std::function<void(const fs::path &dir)> Undo;
    /// Where the old file is to be found while the fault lasts (empty: the INI path itself).
    std::string OldFileWhileBroken;
};

rlimit SavedLimit;
void (*SavedHandler)(int);

const TFault Faults[] = {
    {"disk full (file-size limit)",
     [](const fs::path &) {
         getrlimit(RLIMIT_FSIZE, &SavedLimit);
         rlimit small = SavedLimit;
         small.rlim_cur = 512; // no file may grow past 512 bytes: the new one must
         SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &small);
     },
     [](const fs::path &) {
         setrlimit(RLIMIT_FSIZE, &SavedLimit);
         std::signal(SIGXFSZ, SavedHandler);
     },
     ""},
    {"directory moved away", [](const fs::path &dir) { fs::rename(dir, dir.string() + ".moved"); },
     [](const fs::path &dir) { fs::rename(dir.string() + ".moved", dir); }, ".moved"},
    {"directory replaced by a file",
     [](const fs::path &dir) {
         fs::rename(dir, dir.string() + ".moved");
         std::ofstream(dir) << "not a directory";
     },
     [](const fs::path &dir) {
         fs::remove(dir);
         fs::rename(dir.string() + ".moved", dir);
     },
     ".moved"},
    {"INI path taken by a directory",
     [](const fs::path &dir) {
         fs::rename(dir / "lumbrel.ini", dir / "kept.ini");
         fs::create_directory(dir / "lumbrel.ini");
     },
     [](const fs::path &dir) {
         fs::remove(dir / "lumbrel.ini");
         fs::rename(dir / "kept.ini", dir / "lumbrel.ini");
     },
     "kept"},
};

std::size_t EntriesIn(const fs::path &dir)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SettingsFaults, ASaveThatCannotWriteRaisesAndKeepsTheOldFile)
{
    for (const TFault &fault : Faults) {
        SCOPED_TRACE(fault.Name);
        TTempDir base;
        const fs::path dir = base.Path() / "config";
        fs::create_directory(dir);
        const std::string ini = (dir / "lumbrel.ini").string();
        {
            TSettings first(ini);
            first.Port = 8080;
        } // saved on destruction
        const std::string old = TTempDir::Read(ini);
        ASSERT_NE(old.find("Port=8080"), std::string::npos);

        TSettings settings(ini);
        settings.Port = 9090;
        for (int i = 0; i < 20; ++i) {
            TVideoDirectory &d = settings.AddDir();
            d.Dir = "/srv/videos/" + std::to_string(i);
            d.Name = "Videos " + std::to_string(i);
        }

        fault.Make(dir);
        try {
            settings.Save();
            ADD_FAILURE() << "the save went through";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
        }
        const std::string oldPlace = fault.OldFileWhileBroken.empty() ? ini
                                     : fault.OldFileWhileBroken == ".moved"
                                         ? dir.string() + ".moved/lumbrel.ini"
                                         : (dir / "kept.ini").string();
        EXPECT_EQ(TTempDir::Read(oldPlace), old) << "the old file was touched";
        fault.Undo(dir);

        EXPECT_EQ(TTempDir::Read(ini), old);
        EXPECT_EQ(EntriesIn(dir), 1u) << "a temporary file was left beside the INI file";
        settings.Save();
        EXPECT_NE(TTempDir::Read(ini).find("Port=9090"), std::string::npos);
        EXPECT_EQ(TSettings(ini).DirCount(), 20);
    }
}

TEST(SettingsFaults, CountsOfAHandEditedFileCannotBlowUpTheLoad)
{
    // Keys and sections spread out just below the gap that ends a list: read naively, an 8 KB
    // file makes millions of entries and a save that never ends.
    std::string text = "[Settings]\nVidDirs=$7FFFFFFF\n[CSS]\nCount=$7FFFFFFF\n";
    for (int k = 4095; k < 400 * 4095; k += 4095)
        text += std::to_string(k) + "=x\n";
    for (int k = 4095; k < 100 * 4095; k += 4095)
        text += "[VidDir" + std::to_string(k) + "]\nDir=/v" + std::to_string(k) + "\n";
    TTempDir dir;
    const std::string ini = dir.Write("lumbrel.ini", text);

    TSettings settings(ini);
    // Every key and section the file holds is read; empty entries are made up for the first run
    // of missing keys only.
    EXPECT_EQ(std::count(settings.CSS.begin(), settings.CSS.end(), "x"), 399);
    EXPECT_EQ(settings.CSS.size(), 4094u + 399u);
    EXPECT_EQ(settings.CSS.back(), "x");
    ASSERT_EQ(settings.DirCount(), 99);
    EXPECT_EQ(settings.Dirs(98).Dir, "/v" + std::to_string(99 * 4095));
    settings.Save();
    EXPECT_LT(fs::file_size(ini), 64u * 1024);
}

const std::string Bom = "\xEF\xBB\xBF";

/// A file as Windows editors write it: CR LF, and a byte-order mark when `bom`.
std::string OwnersFile(bool bom)
{
    return (bom ? Bom : "") + "[Settings]\r\nAutoStart=1\r\nPort=8080\r\nVidDirs=2\r\n"
                              "[VidDir1]\r\nDescend=0\r\nDir=/srv/films\r\nName=Films\r\n"
                              "[VidDir2]\r\nDir=/srv/series\r\nName=Series\r\n";
}

TEST(SettingsFaults, AByteOrderMarkKeepsTheServedDirectoriesThroughASave)
{
    TTempDir dir;
    const std::string ini = dir.Write("lumbrel.ini", OwnersFile(true));
    {
        TSettings settings(ini);
        EXPECT_TRUE(settings.LoadProblem().empty());
        EXPECT_TRUE(settings.AutoStart);
        EXPECT_EQ(settings.Port, 8080);
        ASSERT_EQ(settings.DirCount(), 2);
        EXPECT_EQ(settings.Dirs(0).Dir, "/srv/films");
        EXPECT_FALSE(settings.Dirs(0).Descend);
        EXPECT_EQ(settings.Dirs(1).Name, "Series");
    } // saved on destruction
    const std::string saved = TTempDir::Read(ini);
    EXPECT_EQ(saved.rfind("[Settings]\n", 0), 0u) << "the mark was written back";
    // The same file without the mark saves to the same bytes, and nothing is kept beside it.
    EXPECT_FALSE(fs::exists(ini + ".bak"));
    const std::string plain = dir.Write("plain/lumbrel.ini", OwnersFile(false));
    TSettings(plain).Save();
    EXPECT_EQ(TTempDir::Read(plain), saved);
}

TEST(SettingsFaults, AFileWithoutOneKnownSectionIsKeptBesideTheFirstSave)
{
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919 + 13) % 256);
    // What Windows calls a Unicode file: UTF-16 with its mark; no section reads as one.
    std::string utf16 = "\xFF\xFE";
    for (char c : OwnersFile(false))
        utf16 += std::string{c, '\0'};
    const struct {
        const char *Name;
        std::string Bytes;
        bool Kept;
    } cases[] = {
        {"binary garbage", binary, true},
        {"UTF-16 settings", utf16, true},
        {"prose", "These are my settings.\nPort 8080, please.\n", true},
        {"unknown sections only", "[General]\nPort=8080\n[VidDir]\nDir=/x\n", true},
        {"comments only", "; nothing here yet\n", true},
        {"empty", "", false},
        {"blank lines", "\n \r\n\t\n", false},
        {"a mark alone", Bom, false},
        {"the owner's file", OwnersFile(false), false},
        {"one known section among garbage", binary + "\n[keys]\n1=F2\n", false},
        {"a served directory alone", "[VidDir12]\nDir=/x\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string ini = dir.Write("lumbrel.ini", c.Bytes);
        const std::string backup = ini + ".bak";
        TSettings settings(ini);
        EXPECT_TRUE(settings.LoadProblem().empty()) << settings.LoadProblem();
        settings.Port = 8181;
        testing::internal::CaptureStderr();
        settings.Save();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(TTempDir::Read(ini).find("Port=8181\n"), std::string::npos);
        if (!c.Kept) {
            EXPECT_FALSE(fs::exists(backup));
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(TTempDir::Read(backup), c.Bytes) << "the old file was not kept whole";
        EXPECT_EQ(said, "lumbrel: the settings could not be read from " + ini +
                            "; the old file is kept as " + backup + "\n");
        // Only the first save keeps it: the file is the program's own from then on.
        settings.Port = 8282;
        testing::internal::CaptureStderr();
        settings.Save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(TTempDir::Read(backup), c.Bytes);
        EXPECT_EQ(TSettings(ini).Port, 8282);
    }
}

TEST(SettingsFaults, AKeptFileComesBackWhenTheNewOneCannotBeWritten)
{
    TTempDir dir;
    const std::string garbage = "not settings at all\n";
    const std::string ini = dir.Write("lumbrel.ini", garbage);
    TSettings settings(ini);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 512;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(settings.Save(), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(TTempDir::Read(ini), garbage);
    EXPECT_FALSE(fs::exists(ini + ".bak"));
    // The next save that goes through still keeps it.
    testing::internal::CaptureStderr();
    settings.Save();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TTempDir::Read(ini + ".bak"), garbage);
}

TEST(SettingsFaults, NothingIsWrittenOverAPathThatIsNoRegularFile)
{
    const struct {
        const char *Name;
        std::function<void(const std::string &)> Make;
        std::function<bool(const std::string &)> StillThere;
    } cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         [](const std::string &p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"directory", [](const std::string &p) { fs::create_directory(p); },
         [](const std::string &p) { return fs::is_directory(fs::symlink_status(p)); }},
        {"link to /dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
         [](const std::string &p) {
             return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "/dev/zero";
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string ini = dir.File("lumbrel.ini");
        c.Make(ini);
        testing::internal::CaptureStderr();
        {
            TSettings settings(ini);
            EXPECT_EQ(settings.LoadProblem(),
                      ini + " is not a regular file. The settings were not read from it and "
                            "will not be written over it; the defaults are in use.");
            EXPECT_EQ(settings.Port, 80);
            EXPECT_EQ(settings.DirCount(), 0);
            try {
                settings.Save();
                ADD_FAILURE() << "the save went through";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
            }
        } // the destructor's save fails as well, on stderr
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "lumbrel: Unable to write to " + ini + "\n");
        EXPECT_TRUE(c.StillThere(ini));
        EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    }
}

TEST(SettingsFaults, ATooLargeFileIsReadInPartAndKeptWhole)
{
    std::string text = "[Settings]\nPort=8080\n[CSS]\nCount=1\n";
    while (text.size() <= TIniFile::MaxFileSize)
        text += "; " + std::string(4096, 'x') + "\n";
    text += "[Settings]\nAutoStart=1\n";
    TTempDir dir;
    const std::string ini = dir.Write("lumbrel.ini", text);
    TSettings settings(ini);
    EXPECT_EQ(settings.LoadProblem(),
              ini + " is larger than 4 MiB; only its first 4 MiB were read. The file is kept as " +
                  ini + ".bak at the first save.");
    EXPECT_EQ(settings.Port, 8080);
    EXPECT_FALSE(settings.AutoStart);
    testing::internal::CaptureStderr();
    settings.Save();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TTempDir::Read(ini + ".bak"), text);
    EXPECT_LT(fs::file_size(ini), 64u * 1024);
}

TEST(SettingsFaults, AFileThatCannotBeReadIsKeptAsItIs)
{
    // A link that leads round in a circle stands in for a file that cannot be read (the tests
    // run as root, which reads through permission bits).
    TTempDir dir;
    const std::string ini = dir.File("lumbrel.ini");
    fs::create_symlink("lumbrel.ini", ini);
    TSettings settings(ini);
    EXPECT_EQ(settings.LoadProblem(),
              "Cannot read " + ini +
                  ": Too many levels of symbolic links. The defaults are in "
                  "use. The file is kept as " +
                  ini + ".bak at the first save.");
    testing::internal::CaptureStderr();
    settings.Save();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fs::read_symlink(ini + ".bak"), "lumbrel.ini");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ini)));
    EXPECT_EQ(TSettings(ini).Port, 80);
}

} // namespace
