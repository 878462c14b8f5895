// Tests of the directory listing: what is listed, in which order, with which texts, and what is
// never touched.
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdexcept>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

/// While it lives, the calling thread has no power to read past permissions (root's
/// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a mode-000 entry is closed to it as it is to any
/// other user. Nothing changes for a thread that never had those powers.
class TPermissionsApply
{
public:
    // Takes the two powers out of the effective set only. They stay in the permitted set, which is
    // what allows the destructor to raise them again. A failure throws, so a test can't go on with
    // root's powers and pass or fail for the wrong reason.
    TPermissionsApply()
    {
        // Version 3 of the interface splits the capability sets into two 32-bit halves, hence the
        // arrays of two.
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        // 0 means the calling thread, so other threads keep their powers, and the object must be
        // destroyed on the thread that made it.
        FHeader.pid = 0;
        if (syscall(SYS_capget, &FHeader, FSaved) != 0)
            throw std::runtime_error("capget failed");
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        // Both capabilities have numbers below 32, so their bits lie in the first half; the second
        // is passed back as it was read.
        reduced[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        if (syscall(SYS_capset, &FHeader, reduced) != 0)
            throw std::runtime_error("capset failed");
    }
    ~TPermissionsApply() { syscall(SYS_capset, &FHeader, FSaved); }
    // A copy would put the saved sets back a second time, possibly while another object still
    // needs them lowered.
    TPermissionsApply(const TPermissionsApply &) = delete;
    TPermissionsApply &operator=(const TPermissionsApply &) = delete;

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
};

// Gives each test a fresh temporary folder with one served directory, index 0, in a subfolder.
// What lies beside that subfolder is outside the served tree, which the tests of forbidden paths
// make use of.
class FileListTest : public ::testing::Test
{
protected:
    FileListTest() : Settings(Tmp.File("lumbrel.ini"))
    {
        Served = Tmp.File("served");
        fs::create_directories(Served);
        TVideoDirectory &dir = Settings.AddDir();
        dir.Name = "Films";
        dir.Dir = Served;
    }

    /// Creates a file of `size` bytes (sparse) below the served directory.
    std::string MakeFile(const std::string &rel, int64_t size = 0)
    {
        const std::string path = Served + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        {
            // The temporary stream creates the file and closes it at the end of the statement, so
            // the resize below works on a file nobody holds open.
            std::ofstream(path, std::ios::binary);
        }
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }
    void MakeDir(const std::string &rel) { fs::create_directories(Served + "/" + rel); }

    // Returns the titles in the order of the list, unsorted, so comparing them with a fixed vector
    // checks the order too.
    static std::vector<std::string> Titles(const TFileEntryList &list, bool dirs)
    {
        std::vector<std::string> titles;
        const int n = dirs ? list.SubDirCount() : list.FileCount();
        for (int i = 0; i < n; ++i)
            titles.emplace_back(dirs ? list.SubDirs(i).Title : list.Files(i).Title);
        return titles;
    }

    // Must stay ahead of Settings: members are built in the order of declaration, and Settings
    // takes its ini path from Tmp. They are destroyed the other way round, so the folder outlives
    // the settings.
    TTempDir Tmp;
    TSettings Settings;
    std::string Served;
};

TEST_F(FileListTest, ListsOnlyVisibleSubDirectoriesAndVideoFilesInNameOrder)
{
    MakeFile("Movie One.avi", 1536);
    MakeFile("Holiday.Clip.AVI", 1152);
    MakeFile("clip.Mpeg", 5);
    MakeFile("notes.txt", 10);
    MakeFile("noext", 10);
    MakeFile(".hidden.avi", 10);
    MakeFile("lb_readme.txt", 3);
    MakeDir("Season 1");
    // A directory whose name ends like a video is still listed as a directory.
    MakeDir("dir.avi");
    MakeDir(".hiddendir");
    fs::create_symlink(Served + "/Movie One.avi", Served + "/linked.avi");
    fs::create_symlink(Served + "/Season 1", Served + "/linked dir");
    fs::create_symlink(Served + "/nothing.avi", Served + "/broken.avi");
    ASSERT_EQ(mkfifo((Served + "/pipe.avi").c_str(), 0644), 0);

    const TFileEntryList list(0, "", Settings);

    // Order: by name without regard to case; links are followed; pipes, broken links and every
    // name beginning with "." are left out.
    EXPECT_EQ(Titles(list, true), (std::vector<std::string>{"dir.avi", "linked dir", "Season 1"}));
    const std::vector<std::string> fileNames = {"clip.Mpeg", "Holiday.Clip.AVI", "linked.avi",
                                                "Movie One.avi"};
    // The title is the name up to its last dot, so "Holiday.Clip.AVI" keeps its first dot and
    // gives "Holiday.Clip".
    std::vector<std::string> expectedTitles;
    for (const std::string &n : fileNames)
        expectedTitles.push_back(n.substr(0, n.rfind('.')));
    EXPECT_EQ(Titles(list, false), expectedTitles);

    for (int i = 0; i < list.FileCount(); ++i) {
        const TFileEntry &e = list.Files(i);
        SCOPED_TRACE(e.RelPath);
        EXPECT_FALSE(e.IsDir);
        EXPECT_EQ(e.RelPath, fileNames[static_cast<std::size_t>(i)]);
        EXPECT_EQ(e.RelDir, "");
        EXPECT_EQ(e.DirIndex, 0);
        // 1152 bytes are 1.125 Kb, shown as 1.13. The link shows the 1536 bytes of its target
        // under its own name, and sizes below 1024 are shown as plain bytes. Extensions keep the
        // case they have on disk.
        if (e.Title == "Holiday.Clip") {
            EXPECT_EQ(e.Ext, "AVI");
            EXPECT_EQ(e.SizeText, "1.13Kb");
        } else if (e.Title == "Movie One" || e.Title == "linked") {
            EXPECT_EQ(e.Ext, "avi");
            EXPECT_EQ(e.SizeText, "1.50Kb");
        } else {
            EXPECT_EQ(e.Ext, "Mpeg");
            EXPECT_EQ(e.SizeText, "5");
        }
    }
    for (int i = 0; i < list.SubDirCount(); ++i) {
        const TFileEntry &e = list.SubDirs(i);
        EXPECT_TRUE(e.IsDir);
        EXPECT_EQ(e.Ext, "");
        EXPECT_EQ(e.SizeText, "");
        EXPECT_EQ(e.RelPath, e.Title);
    }
    // MakeFile filled the readme with three zero bytes. All three must come back, so the text
    // isn't cut at the first NUL.
    EXPECT_EQ(list.ReadmeText, std::string(3, '\0'));
    EXPECT_EQ(list.BasePath, Served + "/");
}

TEST_F(FileListTest, SocketsAreNotListed)
{
    MakeFile("real.avi", 1);
    const std::string sockPath = Served + "/sock.avi";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path of a Unix socket has a small fixed room. Being strictly shorter leaves space for
    // the final zero, which the zeroed address already holds.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    // Binding is what creates the socket's entry in the folder. Its name ends in .avi, so only its
    // type can keep it off the list.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    const TFileEntryList list(0, "", Settings);
    close(sock);
    // The real file shows that the scan ran and left out just the socket.
    EXPECT_EQ(Titles(list, false), std::vector<std::string>{"real"});
}

TEST_F(FileListTest, DescendOffListsNoSubDirectoriesButStillTheFiles)
{
    Settings.Dirs(0).Descend = false;
    MakeDir("Season 1");
    // A link to a directory counts as a directory here as well, so Descend must hide both.
    fs::create_symlink(Served + "/Season 1", Served + "/linked dir");
    MakeFile("a.wmv", 2048);

    const TFileEntryList list(0, "", Settings);
    EXPECT_EQ(list.SubDirCount(), 0);
    EXPECT_EQ(Titles(list, false), std::vector<std::string>{"a"});
}

TEST_F(FileListTest, SubDirectoryEntriesCarryTheRelativePath)
{
    MakeFile("Series/Season 1/e01.asf", 1);
    MakeDir("Series/Season 1/Extras");
    MakeFile("Series/Season 1/lb_readme.txt", 0);

    // The relative folder is passed with its final slash. An entry's RelPath is that folder
    // followed by the name, and RelDir is the folder as given.
    const TFileEntryList list(0, "Series/Season 1/", Settings);
    ASSERT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.Files(0).RelPath, "Series/Season 1/e01.asf");
    EXPECT_EQ(list.Files(0).RelDir, "Series/Season 1/");
    ASSERT_EQ(list.SubDirCount(), 1);
    EXPECT_EQ(list.SubDirs(0).RelPath, "Series/Season 1/Extras");
    EXPECT_EQ(list.SubDirs(0).RelDir, "Series/Season 1/");
    EXPECT_EQ(list.ReadmeText, ""); // an empty readme gives no text
}

TEST_F(FileListTest, DotDotAndNulPathsListNothingEvenWhereSomethingLies)
{
    // The parent of the served directory holds a video and a readme that must never show.
    Tmp.Write("outside.avi", "x");
    Tmp.Write("lb_readme.txt", "SECRET");
    MakeFile("Series/in.avi", 1);
    MakeFile("in.avi", 1);

    // Backslashes count as separators too, and "a/../" is refused although it would end inside the
    // served directory. The strings with a NUL need an explicit length, since a plain literal
    // would end at the NUL and test something else.
    const std::vector<std::string> unsafe = {
        "../",
        "Series/../../",
        "..",
        "..\\",
        "Series\\..\\..\\",
        "a/../",
        std::string("..\0/", 4),
        std::string("\0../", 4),
        std::string("Series/\0", 8),
    };
    for (const std::string &rel : unsafe) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(TFileEntryList::IsUnsafeRelPath(rel));
        // The scan is tried as well as the check, so a listing that forgot to ask IsUnsafeRelPath
        // would show outside.avi or the readme's text here.
        const TFileEntryList list(0, rel, Settings);
        EXPECT_EQ(list.FileCount(), 0);
        EXPECT_EQ(list.SubDirCount(), 0);
        EXPECT_EQ(list.ReadmeText, "");
    }
    // Only a whole path component of two dots is refused. Names that merely contain dots, such as
    // "..x" or "a..b", and the single dot are allowed.
    for (const std::string rel : {"", "Series/", "..x/", "x../", "...", "a..b/", "./"})
        EXPECT_FALSE(TFileEntryList::IsUnsafeRelPath(rel)) << rel;
}

TEST_F(FileListTest, MissingDirectoryOrEmptyDirListsNothing)
{
    MakeFile("in.avi", 1);
    const TFileEntryList missing(0, "No Such Dir/", Settings);
    EXPECT_EQ(missing.FileCount() + missing.SubDirCount(), 0);

    // A file named as if it were a folder gives an empty list and no error, just like a missing
    // folder.
    const TFileEntryList notADir(0, "in.avi/", Settings);
    EXPECT_EQ(notADir.FileCount() + notADir.SubDirCount(), 0);

    // A served directory whose Dir is empty must not become the root of the file system.
    TVideoDirectory &empty = Settings.AddDir();
    empty.Name = "Empty";
    // Index 1 is the directory just added. An empty Dir with a slash behind it would be "/", so
    // BasePath must stay empty as well.
    const TFileEntryList root(1, "", Settings);
    EXPECT_EQ(root.FileCount() + root.SubDirCount(), 0);
    EXPECT_EQ(root.BasePath, "");
}

TEST_F(FileListTest, IndexOutsideTheServedDirectoriesThrows)
{
    // Only index 0 exists, so 1 is the first index past the end.
    EXPECT_THROW(TFileEntryList(1, "", Settings), std::out_of_range);
    EXPECT_THROW(TFileEntryList(-1, "", Settings), std::out_of_range);
}

TEST_F(FileListTest, ExtensionlessFilesNeedAnEmptyFileType)
{
    MakeFile("README", 1);
    MakeFile("trailing.", 1);
    MakeFile("movie.avi", 1);
    {
        const TFileEntryList list(0, "", Settings);
        EXPECT_EQ(Titles(list, false), std::vector<std::string>{"movie"});
    }
    // An empty string among the types stands for files without an extension. A name that ends in a
    // dot counts as one of them, and its title loses the dot.
    Settings.FileTypes.push_back("");
    const TFileEntryList list(0, "", Settings);
    std::vector<std::string> titles = Titles(list, false);
    // Sorting by bytes puts capitals first and frees this test from the order of the listing,
    // which is checked elsewhere.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"README", "movie", "trailing"}));
    for (int i = 0; i < list.FileCount(); ++i) {
        if (list.Files(i).Title != "movie") {
            EXPECT_EQ(list.Files(i).Ext, "");
        }
    }
}

TEST_F(FileListTest, LongExtensionIsCutAtOneHundredCharacters)
{
    const std::string ext(120, 'x');
    // The setting holds the cut form, so the file is found only if its extension is cut before it
    // is compared with the types.
    Settings.FileTypes = {ext.substr(0, 100)};
    MakeFile("ab." + ext, 1);
    const TFileEntryList list(0, "", Settings);
    ASSERT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.Files(0).Ext, ext.substr(0, 100));
    // The title drops as many characters as the cut extension and its dot have.
    EXPECT_EQ(list.Files(0).Title, "ab." + std::string(19, 'x'));
}

TEST_F(FileListTest, FilesOfFourGibibytesShowTheirTrueSize)
{
    // The shift is done in 64 bits because 4 << 30 doesn't fit an int. A size kept in 32 bits
    // would come out as 0.
    MakeFile("big.avi", int64_t{4} << 30);
    const TFileEntryList list(0, "", Settings);
    ASSERT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.Files(0).SizeText, "4.00Gb");
}

TEST_F(FileListTest, ReadmeIsReadWholeWithBytesUnchanged)
{
    // As 7 is odd, each run of 256 bytes holds every byte value once, including NUL and both line
    // end characters. With the mixed line ends added below, any translation or cut would change
    // the text. The odd length of a little over 1 MiB leaves a short last piece to a reader that
    // works in blocks.
    std::string bytes;
    for (int i = 0; i < (1 << 20) + 17; ++i)
        bytes += static_cast<char>((i * 7) & 0xFF);
    bytes += "\r\nline\n\rend";
    Tmp.Write("served/lb_readme.txt", bytes);

    EXPECT_EQ(TFileEntryList(0, "", Settings).ReadmeText, bytes);
    EXPECT_EQ(TFileEntryList::LoadReadme(Served), bytes);
    EXPECT_EQ(TFileEntryList::LoadReadme(Served + "/"), bytes);
    // A folder that doesn't exist has no readme, which is no error.
    EXPECT_EQ(TFileEntryList::LoadReadme(Tmp.File("nowhere")), "");
}

TEST_F(FileListTest, ReadmeThatIsADirectoryOrAPipeGivesNoText)
{
    MakeDir("Sub/lb_readme.txt");
    EXPECT_EQ(TFileEntryList(0, "Sub/", Settings).ReadmeText, "");
    MakeDir("Pipe");
    // Opening a pipe for reading normally blocks until somebody writes, so a scan that simply
    // opened it would hang here.
    ASSERT_EQ(mkfifo((Served + "/Pipe/lb_readme.txt").c_str(), 0644), 0);
    EXPECT_EQ(TFileEntryList(0, "Pipe/", Settings).ReadmeText, "");
    EXPECT_EQ(TFileEntryList::LoadReadme(Served + "/Pipe"), "");
}

TEST_F(FileListTest, ReadmeThatCannotBeOpenedRaises)
{
    const std::string readme = Served + "/lb_readme.txt";
    Tmp.Write("served/lb_readme.txt", "x");
    fs::permissions(readme, fs::perms::none);
    // Root could read the file in spite of its mode. The guard lives to the end of the test
    // because the LoadReadme below needs it too.
    const TPermissionsApply asAnyUser;
    try {
        const TFileEntryList list(0, "", Settings);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        // Searching backwards from position 0 finds the text only at the very start, so this asks
        // whether the message begins with it. What follows, the reason, is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + readme + "\". ", 0), 0u)
            << e.what();
    }
    EXPECT_THROW((void)TFileEntryList::LoadReadme(Served), std::runtime_error);
}

TEST_F(FileListTest, ReadmeThatCannotBeReadRaises)
{
    // Reading /proc/self/mem at offset 0 fails with EIO.
    fs::create_symlink("/proc/self/mem", Served + "/lb_readme.txt");
    // Unlike the test above, the file opens and only the reading fails, so this reaches the second
    // way in which a readme can raise an error.
    EXPECT_THROW(TFileEntryList(0, "", Settings), std::runtime_error);
}

TEST_F(FileListTest, UnreadableDirectoryListsNothingAndReportsNothing)
{
    MakeFile("Locked/a.avi", 1);
    MakeFile("Locked/Sub/b.avi", 1);
    Tmp.Write("served/Locked/lb_readme.txt", "text");
    // The folder is closed only after its contents are made, as nothing could be created in it
    // afterwards by an ordinary user.
    fs::permissions(Served + "/Locked", fs::perms::none);
    {
        const TPermissionsApply asAnyUser;
        const TFileEntryList list(0, "Locked/", Settings);
        EXPECT_EQ(list.FileCount(), 0);
        EXPECT_EQ(list.SubDirCount(), 0);
        // A readme that can't be reached because its folder is closed gives no text, whereas one
        // that is reached but can't be opened raises an error.
        EXPECT_EQ(list.ReadmeText, "");
    }
    // The same directory, readable again, lists what it holds: the test saw a refused read.
    fs::permissions(Served + "/Locked", fs::perms::owner_all);
    const TFileEntryList list(0, "Locked/", Settings);
    EXPECT_EQ(list.FileCount(), 1);
    EXPECT_EQ(list.ReadmeText, "text");
}

TEST_F(FileListTest, RefreshScansAgain)
{
    // The constructor scans once. The file made afterwards appears only with Refresh, and Clear
    // empties the list without scanning again.
    TFileEntryList list(0, "", Settings);
    EXPECT_EQ(list.FileCount(), 0);
    MakeFile("new.mpg", 1);
    list.Refresh();
    EXPECT_EQ(Titles(list, false), std::vector<std::string>{"new"});
    list.Clear();
    EXPECT_EQ(list.FileCount(), 0);
}

struct TSizeCase {
    int64_t Size;
    const char *Text;
};

TEST(FormatSizeTest, TiersAndRounding)
{
    const TSizeCase cases[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1.00Kb"},
        {1152, "1.13Kb"}, // 1.125: halves go away from zero
        {1049, "1.02Kb"},
        {1535, "1.50Kb"},
        {1536, "1.50Kb"},
        {1048575, "1024.00Kb"},
        {1048576, "1.00Mb"},
        {1179648, "1.13Mb"},
        {1073741823, "1024.00Mb"},
        {1073741824, "1.00Gb"},
        {2147483647, "2.00Gb"},
        {2147483648, "2.00Gb"},
        {4294967296 + 1073741824 / 2, "4.50Gb"},
        {int64_t{5} << 40, "5120.00Gb"},
        {INT64_MAX, "8589934592.00Gb"},
    };
    // The unit is chosen from the exact size before rounding, so 1048575 stays in Kb and reads
    // 1024.00Kb. There is no unit above Gb: 5 << 40 bytes become 5120.00Gb. The largest value
    // checks that the rounding doesn't overflow, 2^63 / 2^30 being 8589934592.
    for (const TSizeCase &c : cases)
        EXPECT_EQ(TFileEntryList::FormatSize(c.Size, "."), c.Text) << c.Size;
}

TEST(FormatSizeTest, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(TFileEntryList::FormatSize(1536, ","), "1,50Kb");
    // The separator may be longer than one byte. The expected text is split into two literals
    // because the zeros would otherwise be read as more digits of the hex escape.
    EXPECT_EQ(TFileEntryList::FormatSize(1073741824, "\xd9\xab"), "1\xd9\xab"
                                                                  "00Gb");
    // Plain byte counts have no fraction and so no separator.
    EXPECT_EQ(TFileEntryList::FormatSize(1023, ","), "1023");
}

TEST(FormatSizeTest, CLocaleGivesAPoint)
{
    // This test runs with LC_ALL=C in its environment.
    EXPECT_EQ(TFileEntryList::DecimalSeparator(), ".");
    // Without a separator argument the one of the locale is used.
    EXPECT_EQ(TFileEntryList::FormatSize(1048576), "1.00Mb");
}

} // namespace

// An ini file that doesn't exist yet gives the built-in types, which take in M2TS in capitals but
// neither txt nor wpl. An ini with its own list replaces them: mp4 is then left out and txt is
// listed.
TEST(FileTypes, FreshIniListsTodaysContainersAndAnIniWithItsOwnTypesOnlyThose)
{
    TTempDir tmp;
    for (const char *name : {"a.mp4", "b.mkv", "c.avi", "d.webm", "e.M2TS", "f.txt", "g.wpl"})
        tmp.Write(std::string("served/") + name, "x");
    tmp.Write("own.ini", "[FileTypes]\r\nCount=2\r\n1=mkv\r\n2=txt\r\n");
    struct TCase {
        std::string IniName;
        std::vector<std::string> Listed;
    };
    const TCase cases[] = {
        {"fresh.ini", {"a.mp4", "b.mkv", "c.avi", "d.webm", "e.M2TS"}},
        {"own.ini", {"b.mkv", "f.txt"}},
    };
    for (const TCase &c : cases) {
        TSettings settings(tmp.File(c.IniName));
        TVideoDirectory &dir = settings.AddDir();
        dir.Dir = tmp.File("served");
        const TFileEntryList list(0, "", settings);
        std::vector<std::string> listed;
        for (int i = 0; i < list.FileCount(); ++i)
            listed.emplace_back(list.Files(i).RelPath);
        EXPECT_EQ(listed, c.Listed) << c.IniName;
        settings.ClearDirs();
    }
    // The save kept the owner's list exactly.
    TSettings reread(tmp.File("own.ini"));
    EXPECT_EQ(reread.FileTypes, (std::vector<std::string>{"mkv", "txt"}));
}

TEST_F(FileListTest, AStopEndsTheScanAtItsNextLookWithoutAListing)
{
    // Fewer entries than one look of the folder walk: the stop, requested before the scan, is
    // seen by the sort's first comparison. More: by the walk, at its first look.
    const struct {
        // With 100 files the walk reads 102 entries and ends before its first look at the stop, so
        // the number shows that it was the sort that stopped. With 1000 the walk itself stops, at
        // exactly StopCheckEvery entries.
        int Files;
        uint64_t Visited;
    } cases[] = {{100, 102}, {1000, TFileEntryList::StopCheckEvery}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Files);
        // Removes the files of the previous case; MakeFile creates the served folder anew.
        fs::remove_all(Served);
        for (int i = 0; i < c.Files; ++i)
            MakeFile("f" + std::to_string(i) + ".avi");
        std::stop_source stop;
        // Requested before the scan starts, so where the scan stops doesn't depend on timing and
        // the count can be checked exactly.
        stop.request_stop();
        try {
            const TFileEntryList list(0, "", Settings, std::string::npos, stop.get_token());
            // Reports the failure without leaving the test, so the full scan below and the other
            // case still run.
            ADD_FAILURE() << "a stopped scan listed " << list.FileCount() << " files";
        } catch (const TListingStopped &stopped) {
            // "." and ".." are read too.
            EXPECT_EQ(stopped.Visited, c.Visited);
        }
        // The same folder without a stop must list all its files, so the exception above came from
        // the stop and not from the folder.
        const TFileEntryList whole(0, "", Settings);
        EXPECT_EQ(whole.FileCount(), c.Files);
        EXPECT_EQ(whole.Visited(), static_cast<uint64_t>(c.Files) + 2);
    }
}
