// Saving the settings when the INI file's directory stops taking writes after the load: the save
// raises "Unable to write to <file>", the old file stays whole byte for byte, nothing is left
// beside it, and once the fault is gone the next save writes the new values. The tests run as
// root, which writes through any permission bits, so the faults are made in other ways.
// Also a hand-edited file whose counts would make a load and save run for hours.
#include "config/u_Settings.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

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
    EXPECT_LE(settings.CSS.size(), 4096u);
    EXPECT_EQ(settings.CSS.back(), "x");
    EXPECT_EQ(settings.DirCount(), 1); // only VidDir4095 lies within reach
    settings.Save();
    EXPECT_LT(fs::file_size(ini), 64u * 1024);
}

} // namespace
